// Writes the request log as the session goes, instance by instance, in the whole log's text.
#include "tools/modhost/io/request_log_stream.h"

#include <cerrno>
#include <cstring>

#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/request_log.h"

namespace modhost::io {

namespace {

// The rows of one instance from `at` on, in the order of the whole log: each request after the
// host's steps made before it, each pause before the step that followed it. Stops before a
// pause that has not ended, whose row (its length) is not known yet.
void Rows(const LogRecord& r, uint32_t startClock, const std::string& prefix,
          RequestLogStream::Position* at, std::string* out) {
    // Holds one row without its instance prefix, which is added to the string separately, so a
    // long instance name takes no room here.
    char line[256];
    bool pending = false;  // a pause not ended: nothing after it is written yet
    const auto pauseRows = [&](size_t beforeAction) {
        // Positions count from the start of the session and the base is the number of the vector's
        // first entry: with pause_base 100, position 103 is element 3. A caller can thus drop
        // entries already written, as long as it raises the base by as many.
        for (; !pending && at->pause - r.pause_base < r.pauses->size(); ++at->pause) {
            const SleepPause& p = (*r.pauses)[at->pause - r.pause_base];
            // A pause with host_action 5 belongs before step 5, so it is held back while step 4 is
            // the next to be written.
            if (p.host_action > beforeAction) {
                return;
            }
            // A negative end marks a pause still running. Setting pending stops steps and requests
            // too, since a row written now would come ahead of the pause's own row.
            if (p.until < 0) {
                pending = true;
                return;
            }
            // The value column carries the pause's length. The clock is added in 32 bits and wraps
            // as the host's does: a start of 4294967290 and a pause from sample 10 give host_clock
            // 4.
            std::snprintf(line, sizeof line, ",pause,0,%lld,0,0,host,%u,%lld\n",
                          static_cast<long long>(p.until - p.from),
                          static_cast<unsigned>(startClock + static_cast<uint32_t>(p.from)),
                          static_cast<long long>(p.from));
            *out += prefix + line;
        }
    };
    // The host's clock wraps at 2^32; the session's sample is its distance from the start.
    const auto hostRows = [&](size_t beforeRequest) {
        while (at->action - r.action_base < r.actions->size()) {
            const HostAction& a = (*r.actions)[at->action - r.action_base];
            if (a.before_request > beforeRequest) {
                return;
            }
            // Pauses due before this step go out first. If one has not ended, the step stays
            // unwritten and at->action unchanged, so the next call takes up at the same step.
            pauseRows(at->action);
            if (pending) {
                return;
            }
            const uint32_t sessionSample = a.host_clock - startClock;
            switch (a.kind) {
                case HostAction::kCall:
                    // Nine significant digits are enough to read a float option back exactly.
                    std::snprintf(
                        line, sizeof line, "%d,%s,0,%d,0,%.9g,host,%u,%u\n", a.opcode,
                        ModuleOpcodeName(a.opcode), a.value, static_cast<double>(a.option),
                        static_cast<unsigned>(a.host_clock), static_cast<unsigned>(sessionSample));
                    break;
                case HostAction::kEvent: {
                    // A non-audio pin's event names its value and what the pin keeps of it.
                    const std::string value = a.kept_type == DATA_AUDIO
                                                  ? std::string()
                                                  : " value2=" + std::to_string(a.value2) + " (" +
                                                        DataTypeName(a.kept_type) + " keeps " +
                                                        KeptOfValue(a.kept_type, a.value2) + ")";
                    // The log has no column for value2, so it goes into the name text, while the
                    // pointer column carries the event's time.
                    std::snprintf(line, sizeof line, "%d,%s %s%s,%d,%d,%u,0,host,%u,%u\n",
                                  MOD_ADD_EVENT, ModuleOpcodeName(MOD_ADD_EVENT),
                                  a.opcode == EVENT_PIN_STATUS ? "EVENT_PIN_STATUS" : "event",
                                  value.c_str(), a.index, a.value, static_cast<unsigned>(a.time),
                                  static_cast<unsigned>(a.host_clock),
                                  static_cast<unsigned>(sessionSample));
                    break;
                }
                case HostAction::kBlock:
                    std::snprintf(line, sizeof line, ",process,%d,%d,0,0,host,%u,%u\n", a.index,
                                  a.value, static_cast<unsigned>(a.host_clock),
                                  static_cast<unsigned>(sessionSample));
                    break;
            }
            *out += prefix + line;
            // Moves on only once the row is in the output, so the position always names the first
            // step not yet written.
            ++at->action;
        }
    };
    while (at->request - r.request_base < r.requests->size()) {
        hostRows(at->request);
        // The request waits along with the steps before it; at->request still points to it for the
        // next call.
        if (pending) {
            return;
        }
        const host::HostRequest& q = (*r.requests)[at->request - r.request_base];
        const uint32_t sessionSample = q.host_clock - startClock;
        std::snprintf(line, sizeof line, "%d,%s,%d,%d,%u,%.9g,%s,%u,%u\n", q.opcode,
                      HostOpcodeName(q.opcode), q.index, q.value, static_cast<unsigned>(q.pointer),
                      static_cast<double>(q.option), host::PhaseName(q.phase),
                      static_cast<unsigned>(q.host_clock), static_cast<unsigned>(sessionSample));
        *out += prefix + line;
        ++at->request;
    }
    // Steps after the last request come before any later request; so do ended pauses.
    hostRows(SIZE_MAX);
    // No step follows these pauses yet, so the limit is lifted to let them all through. If
    // hostRows stopped at an unfinished pause, pending is set and this writes nothing.
    pauseRows(SIZE_MAX);
}

}  // namespace

// The record only points into the rendering, which must outlive every use of the record.
LogRecord LogRecordOf(const Rendering& rendering) {
    LogRecord record;
    record.requests = &rendering.requests;
    record.actions = &rendering.host_actions;
    record.pauses = &rendering.pauses;
    return record;
}

// Cleans up whether or not Finish was reached. The file is closed before it is removed, and a lane
// whose file failed to open still has its spill path removed.
RequestLogStream::~RequestLogStream() {
    for (Lane& lane : lanes_) {
        if (lane.file != nullptr) {
            std::fclose(lane.file);
        }
        if (!lane.spill.empty()) {
            host::RemoveFile(lane.spill);
        }
    }
}

bool RequestLogStream::Open(const std::string& path, const std::vector<std::string>& instances,
                            uint32_t startClock, std::string* error) {
    path_ = path;
    start_clock_ = startClock;
    if (!out_.Open(path, error, stderr)) {  // "-": beside the output on stdout
        return false;
    }
    // instances[0] is looked at only when there is exactly one instance, so an empty list is not
    // indexed here.
    const bool named = instances.size() != 1 || !instances[0].empty();
    out_.Buffer() = std::string(named ? "instance," : "") +
                    "opcode,name,index,value,pointer,option,phase,host_clock,session_sample\n";
    lanes_.assign(instances.size(), Lane());
    for (size_t k = 0; k < instances.size(); ++k) {
        lanes_[k].prefix = named ? CsvField(instances[k]) + "," : std::string();
        // The first instance's rows come first in the log and can go straight to the output, so
        // its lane gets no temporary file.
        if (k == 0) {
            continue;
        }
        lanes_[k].spill = host::TemporaryPath("log" + std::to_string(k));
        // Opened for reading as well as writing, because Finish reads the rows back through the
        // same handle.
        lanes_[k].file = host::OpenFile(lanes_[k].spill, "w+b");
        if (lanes_[k].file == nullptr) {
            *error = "cannot write " + path + ": a temporary file " + lanes_[k].spill + ": " +
                     std::strerror(errno);
            return false;
        }
    }
    return out_.Flush(error);
}

// The first lane is told apart by its address and hands its rows to the output. Any other lane
// gathers at least kChunk bytes before writing to its temporary file, unless now forces out what
// is left.
bool RequestLogStream::Flush(Lane& lane, bool now, std::string* error) {
    if (&lane == &lanes_[0]) {
        out_.Buffer() += lane.buffer;
        lane.buffer.clear();
        return out_.Flush(error, now);
    }
    if (lane.buffer.size() < ChunkedOutput::kChunk && !now) {
        return true;
    }
    if (std::fwrite(lane.buffer.data(), 1, lane.buffer.size(), lane.file) != lane.buffer.size()) {
        *error =
            "cannot write " + path_ + ": its part in " + lane.spill + ": " + std::strerror(errno);
        return false;
    }
    lane.buffer.clear();
    return true;
}

// Calls for different instances may come in any order, since each lane keeps its own position and
// buffer. For one instance, each record must still hold everything from the lane's position on;
// rows written by earlier calls are not repeated.
bool RequestLogStream::Write(size_t instance, const LogRecord& record, std::string* error) {
    Lane& lane = lanes_[instance];
    Rows(record, start_clock_, lane.prefix, &lane.at, &lane.buffer);
    return Flush(lane, false, error);
}

// Joins the lanes in instance order: with three instances, the first one's remaining rows go out,
// then the whole second temporary file, then the third.
bool RequestLogStream::Finish(std::string* error) {
    for (size_t k = 0; k < lanes_.size(); ++k) {
        Lane& lane = lanes_[k];
        if (!Flush(lane, true, error)) {
            return false;
        }
        if (lane.file == nullptr) {
            continue;
        }
        // A later instance's rows follow the ones before, read back in chunks.
        std::fflush(lane.file);
        std::rewind(lane.file);
        char chunk[1 << 16];
        // A count of zero means either the end of the file or a read error, so ferror has to tell
        // them apart after the loop.
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, lane.file)) > 0;) {
            out_.Buffer().append(chunk, got);
            if (!out_.Flush(error)) {
                return false;
            }
        }
        if (std::ferror(lane.file) != 0) {
            *error = "cannot write " + path_ + ": reading its part back from " + lane.spill;
            return false;
        }
    }
    // Reached only when every lane has been joined; a failure above returns without committing the
    // output.
    return out_.Commit(error);
}

}  // namespace modhost::io
