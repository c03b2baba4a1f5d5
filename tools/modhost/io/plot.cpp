// The SVG plot of a session: one panel per pin (inputs first, then outputs) over a shared time
// axis, each with its value range, the samples as a line (a min/max envelope per pixel column
// when there are more samples than columns), and dashed marks where the pin's status changed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/plot.h"
#include "tools/modhost/io/request_log.h"
#include "tools/modhost/io/xml_text.h"

namespace modhost {

namespace {

constexpr double kWidth = 960.0;
constexpr double kLeft = 100.0;  // room for the value labels
constexpr double kRight = 30.0;
constexpr double kTop = 40.0;
constexpr double kPanel = 150.0;
constexpr double kGap = 46.0;       // between panels: the pin's title and the time labels
constexpr size_t kMostMarks = 400;  // status marks drawn per pin; the rest are counted

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string Coordinate(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Round values for an axis over [low, high]: multiples of a step of 1, 2 or 5 times a power of
// ten, two to seven of them, each printed with as many digits as the step needs.
struct AxisTicks {
    std::vector<double> values;
    std::vector<std::string> labels;
};

AxisTicks RoundTicks(double low, double high) {
    AxisTicks ticks;
    const double span = high - low;
    if (!(span > 0.0) || !std::isfinite(span)) {
        ticks.values.push_back(low);
        ticks.labels.push_back(Number(low));
        return ticks;
    }
    const double power = std::pow(10.0, std::floor(std::log10(span / 4.0)));
    double step = power;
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
    const int digits =
        exponent ? std::max(0, static_cast<int>(std::floor(std::log10(largest))) - stepDigit)
                 : std::max(0, -stepDigit);
    constexpr size_t kMostTicks = 8;  // the step gives two to seven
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

struct Panel {
    double top;
    double low;   // the value at the panel's bottom
    double high;  // the value at its top
    double Y(double value) const { return top + kPanel - (value - low) / (high - low) * kPanel; }
};

std::string DrawTrack(const PinTrack& track, bool input, double top, const SessionRecord& record) {
    const int64_t frames = record.frames;
    const std::vector<float>& samples = *track.samples;
    const double plotWidth = kWidth - kLeft - kRight;
    const auto x = [&](double frame) {
        return kLeft + (frames > 1 ? frame / static_cast<double>(frames - 1) : 0.0) * plotWidth;
    };
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    double low = kInfinity;
    double high = -kInfinity;
    size_t nonFinite = 0;
    for (float sample : samples) {
        if (std::isfinite(sample)) {
            low = std::min(low, static_cast<double>(sample));
            high = std::max(high, static_cast<double>(sample));
        } else {
            ++nonFinite;
        }
    }
    if (!(low <= high)) {
        low = -1.0;
        high = 1.0;
    } else if (low == high) {
        const double pad = low == 0.0 ? 1.0 : std::fabs(low) * 0.1;
        low -= pad;
        high += pad;
    }
    const Panel panel{top, low, high};
    std::string svg = "  <g class=\"pin\" data-pin=\"" + std::to_string(track.pin->index) +
                      "\" data-direction=\"" + (input ? "in" : "out") + "\" data-low=\"" +
                      Number(low) + "\" data-high=\"" + Number(high) + "\" data-top=\"" +
                      Coordinate(top) + "\" data-height=\"" + Coordinate(kPanel) + "\">\n";
    std::string title = (input ? "input " : "output ") + std::to_string(track.pin->index) + " \"" +
                        (track.column.empty() ? track.pin->name : track.column) + "\"";
    if (track.values != nullptr) {  // a non-audio pin: the values it was sent or showed
        title += std::string(" (") + DataTypeName(track.pin->data_type) + " values)";
    }
    if (nonFinite > 0) {
        title += " (" + std::to_string(nonFinite) + " samples NaN or infinite, not drawn)";
    }
    svg += "    <text class=\"title\" x=\"" + Coordinate(kLeft) + "\" y=\"" + Coordinate(top - 8) +
           "\">" + XmlEscape(title) + "</text>\n";
    svg += "    <rect class=\"frame\" x=\"" + Coordinate(kLeft) + "\" y=\"" + Coordinate(top) +
           "\" width=\"" + Coordinate(plotWidth) + "\" height=\"" + Coordinate(kPanel) + "\"/>\n";
    const AxisTicks values = RoundTicks(low, high);
    for (size_t k = 0; k < values.values.size(); ++k) {
        svg += "    <text class=\"value\" x=\"" + Coordinate(kLeft - 6) + "\" y=\"" +
               Coordinate(panel.Y(values.values[k]) + 4) + "\">" + values.labels[k] + "</text>\n";
    }

    // The samples: one polyline per run of finite samples.
    const auto columns = static_cast<int64_t>(plotWidth);
    const bool envelope = frames > 2 * columns;
    std::string points;
    const auto flush = [&]() {
        if (!points.empty()) {
            svg += "    <polyline class=\"samples\" points=\"" + points + "\"/>\n";
            points.clear();
        }
    };
    const auto add = [&](double px, double value) {
        points += (points.empty() ? "" : " ") + Coordinate(px) + "," + Coordinate(panel.Y(value));
    };
    if (!envelope) {
        for (int64_t i = 0; i < frames; ++i) {
            const float sample = samples[static_cast<size_t>(i)];
            if (!std::isfinite(sample)) {
                flush();
                continue;
            }
            add(x(static_cast<double>(i)), sample);
        }
    } else {
        for (int64_t c = 0; c < columns; ++c) {
            const int64_t begin = c * frames / columns;
            const int64_t end = (c + 1) * frames / columns;
            double least = kInfinity;
            double most = -kInfinity;
            bool gap = false;
            for (int64_t i = begin; i < end; ++i) {
                const float sample = samples[static_cast<size_t>(i)];
                gap = gap || !std::isfinite(sample);
                if (std::isfinite(sample)) {
                    least = std::min(least, static_cast<double>(sample));
                    most = std::max(most, static_cast<double>(sample));
                }
            }
            if (gap) {
                flush();
            }
            if (least <= most) {
                const double px = kLeft + static_cast<double>(c) + 0.5;
                add(px, most);
                add(px, least);
            }
        }
    }
    flush();

    // The status changes: sent by the host for an input, reported by the module for an output.
    // Each mark is labelled with its status in the first of a few rows where the label fits
    // beside the one before it.
    size_t drawn = 0;
    constexpr int kLabelRows = 3;
    constexpr double kCharWidth = 7.0;  // an estimate of the label font's width
    double rowEnd[kLabelRows];
    std::fill(std::begin(rowEnd), std::end(rowEnd), -1e9);
    for (const auto& change : track.status) {
        if (drawn == kMostMarks) {
            break;
        }
        ++drawn;
        const double px = x(static_cast<double>(std::min(change.first, frames - 1)));
        const std::string name = StatusText(change.second);
        svg += "    <line class=\"status\" data-sample=\"" + std::to_string(change.first) +
               "\" data-status=\"" + std::to_string(change.second) + "\" x1=\"" + Coordinate(px) +
               "\" y1=\"" + Coordinate(top) + "\" x2=\"" + Coordinate(px) + "\" y2=\"" +
               Coordinate(top + kPanel) + "\"/>\n";
        // Near the right edge a label goes to the mark's left.
        const double width = static_cast<double>(name.size()) * kCharWidth;
        const bool leftOfMark = px + 3 + width > kWidth;
        const double begin = leftOfMark ? px - 3 - width : px + 3;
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
    if (drawn < track.status.size()) {
        svg += "    <text class=\"note\" x=\"" + Coordinate(kWidth - kRight) + "\" y=\"" +
               Coordinate(top - 8) + "\">" + std::to_string(track.status.size() - drawn) +
               " more status changes not marked</text>\n";
    }
    // The time axis under the panel, in seconds, at round times.
    const double lastFrame = static_cast<double>(std::max<int64_t>(frames - 1, 0));
    const AxisTicks times = RoundTicks(0.0, lastFrame / record.sample_rate);
    for (size_t k = 0; k < times.values.size(); ++k) {
        const double px = x(times.values[k] * record.sample_rate);
        // Labels at the panel's edges stay inside the picture.
        const char* anchor = px < kLeft + 20             ? " style=\"text-anchor:start\""
                             : px > kWidth - kRight - 20 ? " style=\"text-anchor:end\""
                                                         : "";
        svg += "    <text class=\"time\"" + std::string(anchor) + " x=\"" + Coordinate(px) +
               "\" y=\"" + Coordinate(top + kPanel + 14) + "\">" + times.labels[k] + " s</text>\n";
    }
    return svg + "  </g>\n";
}

}  // namespace

std::string PlotSvg(const SessionRecord& record) {
    const size_t panels = record.inputs.size() + record.outputs.size();
    const double height = kTop + static_cast<double>(panels) * (kPanel + kGap) + 10.0;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Coordinate(kWidth) +
           "\" height=\"" + Coordinate(height) + "\" viewBox=\"0 0 " + Coordinate(kWidth) + " " +
           Coordinate(height) + "\" data-frames=\"" + std::to_string(record.frames) +
           "\" data-rate=\"" + Number(record.sample_rate) + "\">\n";
    svg +=
        "  <style>text{font:12px sans-serif;fill:#222}.value{text-anchor:end}"
        ".time{text-anchor:middle;fill:#555}.note{text-anchor:end;fill:#a00}"
        ".frame{fill:#fafafa;stroke:#999}.samples{fill:none;stroke:#1f5fbf;stroke-width:1.2}"
        "g[data-direction=out] .samples{stroke:#c0392b}"
        "line.status{stroke:#2a8a2a;stroke-dasharray:4 3}text.status{fill:#2a8a2a}</style>\n";
    svg += "  <rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    char heading[160];
    std::snprintf(heading, sizeof heading, "%lld frames at %g Hz (%.6g s)",
                  static_cast<long long>(record.frames), record.sample_rate,
                  static_cast<double>(record.frames) / record.sample_rate);
    svg += "  <text class=\"heading\" x=\"" + Coordinate(kLeft) + "\" y=\"20\">" +
           XmlEscape(heading) + "</text>\n";
    double top = kTop + 14.0;
    for (const PinTrack& track : record.inputs) {
        svg += DrawTrack(track, true, top, record);
        top += kPanel + kGap;
    }
    for (const PinTrack& track : record.outputs) {
        svg += DrawTrack(track, false, top, record);
        top += kPanel + kGap;
    }
    return svg + "</svg>\n";
}

}  // namespace modhost
