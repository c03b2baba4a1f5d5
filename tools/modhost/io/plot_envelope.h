// The SVG plot of a session made block by block: per track a bounded summary (every sample of
// a short session; past two per pixel column, the least and the most finite sample of each
// column and whether it held a NaN or an infinity), its value range, and the first status
// changes it marks, so that memory does not grow with the session. The picture is the one a
// plot of the whole session draws: one panel per track over a shared time axis.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tools/modhost/io/session_sink.h"

namespace modhost::io {

class PlotEnvelope : public SessionSink {
public:
    // Finish writes the SVG document to `path`; an empty path keeps it for Svg().
    explicit PlotEnvelope(std::string path = std::string()) : path_(std::move(path)) {}
    bool Begin(const SessionLayout& layout, std::string* error) override;
    bool Add(const SessionBlock& block, std::string* error) override;
    bool Finish(std::string* error) override;
    std::string Svg() const;
    // A sample every panel marks with a vertical line, the first one labelled "failing sample N"
    // (a replay's failure); set before Finish.
    void Mark(int64_t sample) { mark_ = sample; }
    // Stretches of the session [from, until) shaded in every panel: where the host held a
    // sleeping module's outputs; set before Finish.
    void Pauses(std::vector<std::pair<int64_t, int64_t>> pauses) { pauses_ = std::move(pauses); }

    // Pixel columns of a panel: a session of more than twice as many frames is drawn as an
    // envelope, one column of least and most values per pixel.
    static int64_t Columns();

    // No finite sample yet: the range runs from infinity down to minus infinity.
    static constexpr double kNone = std::numeric_limits<double>::infinity();
    struct Lane {
        double low = kNone;  // the finite samples' range so far
        double high = -kNone;
        size_t non_finite = 0;
        std::vector<float> samples;  // a short session's every sample
        // A long session's columns: the least and most finite sample, and whether one was not.
        std::vector<double> least, most;
        std::vector<char> gap;
        int64_t column = 0;           // the column of the next sample
        int64_t column_end = 0;       // the first frame of the column after it
        std::vector<StatusAt> marks;  // the first status changes, as many as are marked
        size_t changes = 0;           // every status change
    };

private:
    std::string Panel(size_t track, double top) const;
    // Hands the document on in pieces (its head, each panel, its end) until `out` fails.
    bool Emit(const std::function<bool(const std::string&)>& out) const;
    std::string path_;
    SessionLayout layout_;
    bool envelope_ = false;
    std::vector<Lane> lanes_;
    int64_t mark_ = -1;
    std::vector<std::pair<int64_t, int64_t>> pauses_;
};

}  // namespace modhost::io
