// Keeps a bounded envelope of each track as the blocks come, and draws the SVG plot from it.
#include "tools/modhost/io/plot_envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/stream_writers.h"
#include "tools/modhost/io/xml_text.h"

namespace modhost::io {

namespace {

// Gathers a per-track summary while a session's blocks arrive and turns it into SVG text
// afterwards. Begin sizes one lane per track and chooses between keeping samples and keeping pixel
// columns; Add must then get the blocks in frame order, because a lane's column only moves
// forward. Finish and Svg both draw through Emit, which passes on the head, one Panel per track
// and the closing tag, so a file and a string get the same text. Panel only reads the lanes, and
// takes its axis values from RoundTicks.
constexpr double kWidth = 960.0;
constexpr double kLeft = 100.0;  // room for the value labels
constexpr double kRight = 30.0;
constexpr double kTop = 40.0;
constexpr double kPanel = 150.0;
constexpr double kGap = 46.0;       // between panels: the pin's title and the time labels
constexpr size_t kMostMarks = 400;  // status marks drawn per pin; the rest are counted
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Six significant digits, which suits both tiny and huge sample values; used for the data
// attributes and for an axis that has a single tick.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Positions get two decimals, a hundredth of a pixel, which keeps long point lists short.
std::string Coordinate(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Round values for an axis over [low, high]: multiples of a step of 1, 2 or 5 times a power of
// ten, two to seven of them, each printed with as many digits as the step needs.
struct AxisTicks {
    // The two lists run in parallel: labels[k] is the text for values[k].
    std::vector<double> values;
    std::vector<std::string> labels;
};

// Aims at about four steps over the range. For [-1, 1] a quarter of the span is 0.5, the power is
// 0.1, and of 0.1, 0.2, 0.5 and 1.0 the nearest is 0.5, giving -1.0, -0.5, 0.0, 0.5 and 1.0.
AxisTicks RoundTicks(double low, double high) {
    AxisTicks ticks;
    const double span = high - low;
    // Written as a negation so that a NaN span ends here too, before the logarithm. A session of
    // one frame has a time span of 0 and gets the single label "0".
    if (!(span > 0.0) || !std::isfinite(span)) {
        ticks.values.push_back(low);
        ticks.labels.push_back(Number(low));
        return ticks;
    }
    const double power = std::pow(10.0, std::floor(std::log10(span / 4.0)));
    double step = power;
    // The factor 10 is needed for quarters near the next power: a span of 32 gives 8, with power
    // 1, and 10 is nearer to 8 than 5 is.
    for (double factor : {2.0, 5.0, 10.0}) {
        if (std::fabs(span / 4.0 - factor * power) < std::fabs(span / 4.0 - step)) {
            step = factor * power;
        }
    }
    // Digits after the point, or significant digits in exponent form for very large or very
    // small steps, so that neighbouring labels differ and nothing more is printed.
    const int stepDigit = static_cast<int>(std::floor(std::log10(step) + 1e-9));
    const double largest = std::max(std::fabs(low), std::fabs(high));
    const bool exponent = stepDigit >= 6 || stepDigit <= -5;
    // In exponent form the digits must reach from the largest value's leading digit down to the
    // step's. From 1.0e7 to 1.4e7 the step is 1e6, so one digit is kept and neighbours read
    // 1.1e+07 and 1.2e+07.
    const int digits =
        exponent ? std::max(0, static_cast<int>(std::floor(std::log10(largest))) - stepDigit)
                 : std::max(0, -stepDigit);
    constexpr size_t kMostTicks = 8;  // the step gives two to seven
    // Each tick is k times the step, not a running sum, so rounding errors do not add up. The
    // tolerances keep a tick that falls on an end of the range: 3 * 0.1 comes out just above 0.3
    // in doubles and would otherwise be dropped.
    for (double k = std::ceil(low / step - 1e-9);
         k * step <= high + step * 1e-9 && ticks.values.size() < kMostTicks; k += 1.0) {
        const double value = k == 0.0 ? 0.0 : k * step;  // never "-0"
        char text[48];
        std::snprintf(text, sizeof text, exponent ? "%.*e" : "%.*f", digits, value);
        if (exponent && value == 0.0) {
            std::snprintf(text, sizeof text, "0");
        }
        ticks.values.push_back(value);
        ticks.labels.emplace_back(text);
    }
    return ticks;
}

}  // namespace

// 960 - 100 - 30 gives 830 columns, so sessions of up to 1660 frames keep their samples. Begin,
// Add and Panel rely on one column being one pixel wide.
int64_t PlotEnvelope::Columns() {
    return static_cast<int64_t>(kWidth - kLeft - kRight);
}

// Replaces all lanes, so nothing gathered earlier remains, but leaves the mark and the pauses as
// they were set.
bool PlotEnvelope::Begin(const SessionLayout& layout, std::string* /*error*/) {
    layout_ = layout;
    const int64_t columns = Columns();
    envelope_ = layout.frames > 2 * columns;
    lanes_.assign(layout.tracks.size(), Lane());
    for (Lane& lane : lanes_) {
        if (envelope_) {
            // The least starts above the most, so a column that gets no finite sample can be told
            // by least > most, and the first finite sample replaces both.
            lane.least.assign(static_cast<size_t>(columns), kInfinity);
            lane.most.assign(static_cast<size_t>(columns), -kInfinity);
            lane.gap.assign(static_cast<size_t>(columns), 0);
            lane.column_end = layout.frames / columns;
        } else {
            lane.samples.reserve(static_cast<size_t>(layout.frames));
        }
    }
    return true;
}

// The block's tracks are matched to the lanes by position, so they must come in the layout's order
// and be at least as many.
bool PlotEnvelope::Add(const SessionBlock& block, std::string* /*error*/) {
    const int64_t columns = Columns();
    for (size_t t = 0; t < lanes_.size(); ++t) {
        Lane& lane = lanes_[t];
        const TrackBlock& track = block.tracks[t];
        for (int32_t i = 0; i < block.frames; ++i) {
            const float sample = track.samples[i];
            const bool finite = std::isfinite(sample);
            // Only finite samples may widen the range: one infinity would make the height of every
            // other sample in the panel meaningless.
            if (finite) {
                lane.low = std::min(lane.low, static_cast<double>(sample));
                lane.high = std::max(lane.high, static_cast<double>(sample));
            } else {
                ++lane.non_finite;
            }
            if (!envelope_) {
                lane.samples.push_back(sample);
                continue;
            }
            // Column c holds the frames from c * frames / columns to the next column's first.
            const int64_t frame = block.begin + i;
            // With 2000 frames the columns end at 2000 / 830 = 2, 4000 / 830 = 4 and 6000 / 830 =
            // 7, so the third holds frames 4 to 6. The last column ends exactly at the session's
            // frame count, so the index stays in range as long as the blocks stay within the
            // layout's frames.
            while (frame >= lane.column_end) {
                ++lane.column;
                lane.column_end = (lane.column + 1) * layout_.frames / columns;
            }
            const auto c = static_cast<size_t>(lane.column);
            if (finite) {
                lane.least[c] = std::min(lane.least[c], static_cast<double>(sample));
                lane.most[c] = std::max(lane.most[c], static_cast<double>(sample));
            } else {
                lane.gap[c] = 1;
            }
        }
        for (size_t k = 0; k < track.status_count; ++k) {
            if (lane.marks.size() < kMostMarks) {
                lane.marks.push_back(track.status[k]);
            }
            // Counted even when the mark is not kept; Panel reports the difference.
            ++lane.changes;
        }
    }
    return true;
}

bool PlotEnvelope::Finish(std::string* error) {
    if (path_.empty()) {
        return true;
    }
    // Panel by panel: the document of hundreds of panels is never held whole.
    ChunkedOutput out;
    if (!out.Open(path_, error)) {
        return false;
    }
    // A failed flush stops Emit, and the commit is reached only after every piece has been
    // flushed.
    return Emit([&](const std::string& piece) {
               out.Buffer() += piece;
               return out.Flush(error);
           }) &&
           out.Commit(error);
}

std::string PlotEnvelope::Panel(size_t t, double top) const {
    const TrackLayout& track = layout_.tracks[t];
    const Lane& lane = lanes_[t];
    const int64_t frames = layout_.frames;
    const double plotWidth = kWidth - kLeft - kRight;
    // The first frame lies on the left edge and the last on the right: of 1001 frames, frame 500
    // is at 100 + 0.5 * 830 = 515. With one frame or none everything goes to the left edge, which
    // avoids dividing by zero.
    const auto x = [&](double frame) {
        return kLeft + (frames > 1 ? frame / static_cast<double>(frames - 1) : 0.0) * plotWidth;
    };
    double low = lane.low;
    double high = lane.high;
    // True when the track had no finite sample, its range still being the inverted one it started
    // with. A constant track is widened instead, 0.5 to about 0.45 to 0.55, because y divides by
    // the range.
    if (!(low <= high)) {
        low = -1.0;
        high = 1.0;
    } else if (low == high) {
        const double pad = low == 0.0 ? 1.0 : std::fabs(low) * 0.1;
        low -= pad;
        high += pad;
    }
    // SVG's y grows downwards, so the highest value is at the panel's top and the lowest 150 below
    // it.
    const auto y = [&](double value) {
        return top + kPanel - (value - low) / (high - low) * kPanel;
    };
    // The range given here is the widened one the panel is drawn with, so a position in the
    // picture can be turned back into a value.
    std::string svg = "  <g class=\"pin\" data-pin=\"" + std::to_string(track.pin_index) +
                      "\" data-direction=\"" + (track.input ? "in" : "out") + "\" data-low=\"" +
                      Number(low) + "\" data-high=\"" + Number(high) + "\" data-top=\"" +
                      Coordinate(top) + "\" data-height=\"" + Coordinate(kPanel) + "\">\n";
    std::string title = (track.input ? "input " : "output ") + std::to_string(track.pin_index) +
                        " \"" + (track.column.empty() ? track.name : track.column) + "\"";
    if (track.integer) {  // a non-audio pin: the values it was sent or showed
        title += " (" + track.type_name + " values)";
    }
    if (lane.non_finite > 0) {
        title += " (" + std::to_string(lane.non_finite) + " samples NaN or infinite, not drawn)";
    }
    svg += "    <text class=\"title\" x=\"" + Coordinate(kLeft) + "\" y=\"" + Coordinate(top - 8) +
           "\">" + XmlEscape(title) + "</text>\n";
    svg += "    <rect class=\"frame\" x=\"" + Coordinate(kLeft) + "\" y=\"" + Coordinate(top) +
           "\" width=\"" + Coordinate(plotWidth) + "\" height=\"" + Coordinate(kPanel) + "\"/>\n";
    // SVG paints in document order: the shading must follow the filled frame, which would hide it,
    // and precede the samples. Positions are clamped to the last frame and a short pause is still
    // one pixel wide, while the data attributes keep the true bounds.
    for (const auto& [from, until] : pauses_) {
        const double begin = x(static_cast<double>(std::min(from, frames - 1)));
        const double end = x(static_cast<double>(std::min(until, frames - 1)));
        svg += "    <rect class=\"pause\" data-from=\"" + std::to_string(from) +
               "\" data-until=\"" + std::to_string(until) + "\" x=\"" + Coordinate(begin) +
               "\" y=\"" + Coordinate(top) + "\" width=\"" +
               Coordinate(std::max(end - begin, 1.0)) + "\" height=\"" + Coordinate(kPanel) +
               "\"/>\n";
    }
    const AxisTicks values = RoundTicks(low, high);
    for (size_t k = 0; k < values.values.size(); ++k) {
        svg += "    <text class=\"value\" x=\"" + Coordinate(kLeft - 6) + "\" y=\"" +
               Coordinate(y(values.values[k]) + 4) + "\">" + values.labels[k] + "</text>\n";
    }

    // The samples: one polyline per run of finite samples.
    std::string points;
    const auto flush = [&]() {
        if (!points.empty()) {
            svg += "    <polyline class=\"samples\" points=\"" + points + "\"/>\n";
            points.clear();
        }
    };
    const auto add = [&](double px, double value) {
        points += (points.empty() ? "" : " ") + Coordinate(px) + "," + Coordinate(y(value));
    };
    if (!envelope_) {
        for (size_t i = 0; i < lane.samples.size(); ++i) {
            if (!std::isfinite(lane.samples[i])) {
                flush();
                continue;
            }
            add(x(static_cast<double>(i)), lane.samples[i]);
        }
    } else {
        // Most then least gives each column a vertical stroke, joined to the next column's. A
        // column with a gap starts a new line before its own finite values are added; one with no
        // finite sample adds no points.
        for (size_t c = 0; c < lane.least.size(); ++c) {
            if (lane.gap[c] != 0) {
                flush();
            }
            if (lane.least[c] <= lane.most[c]) {
                const double px = kLeft + static_cast<double>(c) + 0.5;
                add(px, lane.most[c]);
                add(px, lane.least[c]);
            }
        }
    }
    flush();

    // The status changes: sent by the host for an input, reported by the module for an output.
    // Each mark is labelled with its status in the first of a few rows where the label fits
    // beside the one before it.
    constexpr int kLabelRows = 3;
    constexpr double kCharWidth = 7.0;  // an estimate of the label font's width
    // Holds where the last label of each row ends; the start value leaves every row free for the
    // first label.
    double rowEnd[kLabelRows];
    std::fill(std::begin(rowEnd), std::end(rowEnd), -1e9);
    for (const StatusAt& change : lane.marks) {
        const double px = x(static_cast<double>(std::min(change.first, frames - 1)));
        const std::string name = StatusText(change.second);
        svg += "    <line class=\"status\" data-sample=\"" + std::to_string(change.first) +
               "\" data-status=\"" + std::to_string(change.second) + "\" x1=\"" + Coordinate(px) +
               "\" y1=\"" + Coordinate(top) + "\" x2=\"" + Coordinate(px) + "\" y2=\"" +
               Coordinate(top + kPanel) + "\"/>\n";
        // Near the right edge a label goes to the mark's left.
        const double width = static_cast<double>(name.size()) * kCharWidth;
        // A ten-letter name is taken as 70 wide. At 900 it would end at 973, past the picture's
        // 960, so it is set to end at 897 instead.
        const bool leftOfMark = px + 3 + width > kWidth;
        const double begin = leftOfMark ? px - 3 - width : px + 3;
        // If all three rows are still taken, the label is left out and only the line shows.
        for (int row = 0; row < kLabelRows; ++row) {
            if (begin > rowEnd[row]) {
                svg += "    <text class=\"status\" data-sample=\"" + std::to_string(change.first) +
                       "\" x=\"" + Coordinate(leftOfMark ? px - 3 : px + 3) + "\" y=\"" +
                       Coordinate(top + 12 + 13 * row) + "\"" +
                       (leftOfMark ? " style=\"text-anchor:end\"" : "") + ">" + XmlEscape(name) +
                       "</text>\n";
                rowEnd[row] = begin + width + 4;
                break;
            }
        }
    }
    // A negative sample means no mark was set. The line is clamped to the last frame, but the
    // label gives the sample as set, and it sits at the panel's bottom, away from the status
    // labels at the top.
    if (mark_ >= 0) {
        const double px = x(static_cast<double>(std::min(mark_, frames - 1)));
        svg += "    <line class=\"mark\" data-sample=\"" + std::to_string(mark_) + "\" x1=\"" +
               Coordinate(px) + "\" y1=\"" + Coordinate(top) + "\" x2=\"" + Coordinate(px) +
               "\" y2=\"" + Coordinate(top + kPanel) + "\"/>\n";
        if (t == 0) {
            const std::string label = "failing sample " + std::to_string(mark_);
            const bool leftOfMark =
                px + 3 + static_cast<double>(label.size()) * kCharWidth > kWidth;
            svg += "    <text class=\"mark\" x=\"" + Coordinate(leftOfMark ? px - 3 : px + 3) +
                   "\" y=\"" + Coordinate(top + kPanel - 6) + "\"" +
                   (leftOfMark ? " style=\"text-anchor:end\"" : "") + ">" + label + "</text>\n";
        }
    }
    if (lane.marks.size() < lane.changes) {
        svg += "    <text class=\"note\" x=\"" + Coordinate(kWidth - kRight) + "\" y=\"" +
               Coordinate(top - 8) + "\">" + std::to_string(lane.changes - lane.marks.size()) +
               " more status changes not marked</text>\n";
    }
    // The time axis under the panel, in seconds, at round times.
    const double lastFrame = static_cast<double>(std::max<int64_t>(frames - 1, 0));
    // Ticks are chosen in seconds and turned back into frames for x. At 48000 Hz, 96000 frames end
    // at 1.99998 s, so the labels are 0.0, 0.5, 1.0 and 1.5, with none at 2.0.
    const AxisTicks times = RoundTicks(0.0, lastFrame / layout_.sample_rate);
    for (size_t k = 0; k < times.values.size(); ++k) {
        const double px = x(times.values[k] * layout_.sample_rate);
        // Labels at the panel's edges stay inside the picture.
        const char* anchor = px < kLeft + 20             ? " style=\"text-anchor:start\""
                             : px > kWidth - kRight - 20 ? " style=\"text-anchor:end\""
                                                         : "";
        svg += "    <text class=\"time\"" + std::string(anchor) + " x=\"" + Coordinate(px) +
               "\" y=\"" + Coordinate(top + kPanel + 14) + "\">" + times.labels[k] + " s</text>\n";
    }
    return svg + "  </g>\n";
}

bool PlotEnvelope::Emit(const std::function<bool(const std::string&)>& out) const {
    const size_t panels = layout_.tracks.size();
    // Two panels make 40 + 2 * 196 + 10 = 442. The tops are 54 and 250, so the last panel ends at
    // 400 with its time labels at 414.
    const double height = kTop + static_cast<double>(panels) * (kPanel + kGap) + 10.0;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Coordinate(kWidth) +
           "\" height=\"" + Coordinate(height) + "\" viewBox=\"0 0 " + Coordinate(kWidth) + " " +
           Coordinate(height) + "\" data-frames=\"" + std::to_string(layout_.frames) +
           "\" data-rate=\"" + Number(layout_.sample_rate) + "\">\n";
    svg +=
        "  <style>text{font:12px sans-serif;fill:#222}.value{text-anchor:end}"
        ".time{text-anchor:middle;fill:#555}.note{text-anchor:end;fill:#a00}"
        ".frame{fill:#fafafa;stroke:#999}.samples{fill:none;stroke:#1f5fbf;stroke-width:1.2}"
        "g[data-direction=out] .samples{stroke:#c0392b}"
        "line.status{stroke:#2a8a2a;stroke-dasharray:4 3}text.status{fill:#2a8a2a}"
        "rect.pause{fill:#e4e4e4}line.mark{stroke:#d00;stroke-width:1.5}"
        "text.mark{fill:#d00;font-weight:bold}</style>\n";
    svg += "  <rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    char heading[160];
    std::snprintf(heading, sizeof heading, "%lld frames at %g Hz (%.6g s)",
                  static_cast<long long>(layout_.frames), layout_.sample_rate,
                  static_cast<double>(layout_.frames) / layout_.sample_rate);
    svg += "  <text class=\"heading\" x=\"" + Coordinate(kLeft) + "\" y=\"20\">" +
           XmlEscape(heading) + "</text>\n";
    if (!out(svg)) {
        return false;
    }
    double top = kTop + 14.0;
    for (size_t t = 0; t < layout_.tracks.size(); ++t) {
        if (!out(Panel(t, top))) {
            return false;
        }
        top += kPanel + kGap;
    }
    return out("</svg>\n");
}

std::string PlotEnvelope::Svg() const {
    std::string svg;
    // The callback never refuses a piece, so the whole document is collected and Emit's result
    // needs no check.
    Emit([&svg](const std::string& piece) {
        svg += piece;
        return true;
    });
    return svg;
}

}  // namespace modhost::io
