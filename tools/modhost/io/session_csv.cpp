// Writes a session's record as the CSV table: a header, then a row per frame.
#include "tools/modhost/io/session_csv.h"

#include <cstdio>

#include "tools/hostlib/files.h"
#include "tools/modhost/io/audio_files.h"

namespace modhost {

bool WriteSessionCsv(const std::string& path, const SessionRecord& record, std::string* error) {
    host::OutputFile file;
    if (!file.Open(path, error)) {
        return false;
    }
    std::vector<const PinTrack*> tracks;
    for (const PinTrack& track : record.inputs) {
        tracks.push_back(&track);
    }
    for (const PinTrack& track : record.outputs) {
        tracks.push_back(&track);
    }
    std::string line = "sample,time";
    for (const PinTrack* track : tracks) {
        line += "," + CsvField(track->column.empty() ? track->pin->name : track->column);
    }
    for (const PinTrack* track : tracks) {
        if (track->has_status) {
            line += "," + CsvField(track->pin->name + " status");
        }
    }
    file.Write(line + "\n");
    std::vector<size_t> next(tracks.size(), 0);
    std::vector<std::string> status(tracks.size());  // empty until the first status
    char number[64];
    for (int64_t frame = 0; frame < record.frames; ++frame) {
        std::snprintf(number, sizeof number, "%lld,%.9g", static_cast<long long>(frame),
                      static_cast<double>(frame) / record.sample_rate);
        line = number;
        for (const PinTrack* track : tracks) {
            line += ",";
            if (track->values == nullptr) {
                line += SampleText((*track->samples)[static_cast<size_t>(frame)]);
            } else if (frame >= track->first) {
                line += std::to_string((*track->values)[static_cast<size_t>(frame)]);
            }
        }
        for (size_t t = 0; t < tracks.size(); ++t) {
            if (!tracks[t]->has_status) {
                continue;
            }
            while (next[t] < tracks[t]->status.size() &&
                   tracks[t]->status[next[t]].first <= frame) {
                status[t] = std::to_string(tracks[t]->status[next[t]++].second);
            }
            line += "," + status[t];
        }
        line += "\n";
        if (!file.Write(line)) {
            break;
        }
    }
    return file.Commit(error);
}

}  // namespace modhost
