// The SVG plot, read back with an XML parser: well-formed whatever the pin names, one panel
// per pin with its samples mapped into it, breaks at non-finite samples, and the status changes
// marked where they happened.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tools/modhost/commands/run_session.h"
#include "tools/modhost/io/plot.h"

namespace modhost {
namespace {

// Hand-built SessionRecords go through PlotSvg, and the tests measure the geometry of the
// resulting text instead of comparing it with a stored picture. Parse feeds the SVG to expat,
// whose callbacks flatten the tree into one Document list in document order, each Element tagged
// with the group it lies in. The tests pick out a panel's elements by that tag, decode coordinates
// with Points, and map them back to sample values or seconds through the panel's data attributes
// and frame. ExpectRoundAxis does the same for the labels of an axis.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    // An index into Document::elements, not a running count of groups; -1 outside a group. A
    // group's own element carries its own index.
    int group = -1;  // the pin group it lies in
};

struct Document {
    std::vector<Element> elements;
    // Indices of the elements not yet closed, innermost last. Indices rather than pointers,
    // because growing the elements vector may move what it holds.
    std::vector<size_t> open;
    int group = -1;
};

// Expat passes names and values alternating in one array that ends with a null, hence the step of
// two.
void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* doc = static_cast<Document*>(data);
    Element element{name, {}, "", doc->group};
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
        element.attributes[attributes[i]] = attributes[i + 1];
    }
    // The group's index is the size before the push below, so this must run first. Elements that
    // start later copy it from doc->group until the group closes.
    if (element.name == "g") {
        doc->group = static_cast<int>(doc->elements.size());
        element.group = doc->group;
    }
    doc->open.push_back(doc->elements.size());
    doc->elements.push_back(element);
}

// Closing a group returns to no group rather than to an enclosing one, so the tags hold only while
// groups are not nested.
void XMLCALL End(void* data, const XML_Char* name) {
    auto* doc = static_cast<Document*>(data);
    if (std::string(name) == "g") {
        doc->group = -1;
    }
    doc->open.pop_back();
}

// Expat may deliver one run of text in several pieces, for instance around an entity such as &lt;,
// so each piece is appended. Text goes to the innermost open element, not to its parents.
void XMLCALL Text(void* data, const XML_Char* text, int length) {
    auto* doc = static_cast<Document*>(data);
    if (!doc->open.empty()) {
        doc->elements[doc->open.back()].text.append(text, static_cast<size_t>(length));
    }
}

// The last argument of XML_Parse marks the text as complete, so an unclosed element is an error
// too. A failed parse is recorded but does not stop the caller, which gets the elements read up to
// the error.
Document Parse(const std::string& svg) {
    Document doc;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &doc);
    XML_SetElementHandler(parser, Start, End);
    XML_SetCharacterDataHandler(parser, Text);
    const bool parsed =
        XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
    EXPECT_TRUE(parsed) << XML_ErrorString(XML_GetErrorCode(parser)) << " at line "
                        << XML_GetCurrentLineNumber(parser);
    XML_ParserFree(parser);
    return doc;
}

// Reads "x,y x,y" pairs. For "10.5,20 11,21" the first stod uses 4 characters, the comma moves at
// to 5, the second uses 2, and skipping the space leaves at on 8, the start of the next pair. Text
// that is not a number makes stod throw, which fails the test.
std::vector<std::pair<double, double>> Points(const std::string& text) {
    std::vector<std::pair<double, double>> points;
    size_t at = 0;
    while (at < text.size()) {
        size_t used = 0;
        const double x = std::stod(text.substr(at), &used);
        at += used + 1;  // the comma
        const double y = std::stod(text.substr(at), &used);
        at += used;
        points.emplace_back(x, y);
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
    }
    return points;
}

TEST(Plot, EveryPinIsAPanelWithItsSamplesAndStatusMarks) {
    // The name holds characters that XML reserves, so it survives the round trip only if the plot
    // escapes them.
    const PinInfo in{0, PIN_IN, DATA_AUDIO, "In <&> \"x\""};
    const PinInfo out{1, PIN_OUT, DATA_AUDIO, "Gr\xC3\xBC\xC3\x9F \xFF"};  // and a stray byte
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> input = {0.0F, 1.0F, nan, 2.0F, 3.0F, 4.0F};
    const std::vector<float> output = {-1.0F, -1.0F, -1.0F, -1.0F, -1.0F, -1.0F};
    SessionRecord record;
    record.sample_rate = 48000.0;
    record.frames = 6;
    // The record takes the pin and the samples by address, so both must outlive the PlotSvg call.
    // Each status entry is a sample index and a status.
    record.inputs.push_back({&in, &input, {{0, PIN_STATIC}, {3, PIN_ONE_CHANGE}}});
    record.outputs.push_back({&out, &output, {{4, 7}}});
    const Document doc = Parse(PlotSvg(record));
    ASSERT_FALSE(doc.elements.empty());
    EXPECT_EQ(doc.elements[0].name, "svg");
    EXPECT_EQ(doc.elements[0].attributes.at("xmlns"), "http://www.w3.org/2000/svg");

    // Pointers into doc.elements stay good here because doc is const and its vector no longer
    // grows.
    std::vector<const Element*> groups;
    for (const Element& e : doc.elements) {
        if (e.name == "g") {
            groups.push_back(&e);
        }
    }
    ASSERT_EQ(groups.size(), 2U);
    EXPECT_EQ(groups[0]->attributes.at("data-direction"), "in");
    EXPECT_EQ(groups[1]->attributes.at("data-pin"), "1");

    for (size_t g = 0; g < groups.size(); ++g) {
        const Element& group = *groups[g];
        // The element's position in the list, which is the number Start stored as the group of
        // everything inside this panel.
        const int id = static_cast<int>(&group - doc.elements.data());
        const double top = std::stod(group.attributes.at("data-top"));
        const double height = std::stod(group.attributes.at("data-height"));
        const double low = std::stod(group.attributes.at("data-low"));
        const double high = std::stod(group.attributes.at("data-high"));
        std::vector<std::vector<std::pair<double, double>>> lines;
        std::vector<const Element*> marks;
        std::string titles;
        for (const Element& e : doc.elements) {
            if (e.group != id) {
                continue;
            }
            if (e.name == "polyline") {
                lines.push_back(Points(e.attributes.at("points")));
            } else if (e.name == "line" && e.attributes.at("class") == "status") {
                marks.push_back(&e);
            } else if (e.name == "text" && e.attributes.at("class") == "title") {
                // Appended rather than assigned, so a second title in the panel would make the
                // comparison below fail.
                titles += e.text;
            }
        }
        // SVG's y grows downwards, so the bottom edge, top + height, gives low and top gives high.
        // With top 10, height 100, low 0 and high 4, y = 35 gives (110 - 35) / 100 * 4 = 3.
        const auto valueAt = [&](double y) {
            return low + (top + height - y) / height * (high - low);
        };
        if (g == 0) {
            // The NaN breaks the line in two; every point maps back to its sample.
            EXPECT_EQ(titles, "input 0 \"In <&> \"x\"\" (1 samples NaN or infinite, not drawn)");
            // Samples 0 and 1 make the first line and samples 3, 4 and 5 the second. So
            // lines[0][1] is sample 1 with value 1, and lines[1][2] is sample 5 with value 4.
            ASSERT_EQ(lines.size(), 2U);
            ASSERT_EQ(lines[0].size(), 2U);
            ASSERT_EQ(lines[1].size(), 3U);
            EXPECT_NEAR(valueAt(lines[0][1].second), 1.0, 0.02);
            EXPECT_NEAR(valueAt(lines[1][2].second), 4.0, 0.02);
            EXPECT_LT(lines[0][0].first, lines[0][1].first);
            EXPECT_LT(lines[0][1].first, lines[1][0].first);
            ASSERT_EQ(marks.size(), 2U);
            EXPECT_EQ(marks[1]->attributes.at("data-sample"), "3");
            EXPECT_EQ(marks[1]->attributes.at("data-status"), "1");
            EXPECT_EQ(marks[1]->attributes.at("x1"), marks[1]->attributes.at("x2"));
            // The change was at sample 3, the first point after the gap, so the mark must share
            // that point's x.
            EXPECT_NEAR(std::stod(marks[1]->attributes.at("x1")), lines[1][0].first, 0.01);
        } else {
            // The stray byte is expected as the four visible characters \xFF, while the valid
            // two-byte letters before it come through unchanged.
            EXPECT_EQ(titles, "output 1 \"Gr\xC3\xBC\xC3\x9F \\xFF\"");  // UTF-8 whatever came
            ASSERT_EQ(lines.size(), 1U);
            EXPECT_NEAR(valueAt(lines[0][0].second), -1.0, 0.02);  // a flat line, centred
            ASSERT_EQ(marks.size(), 1U);
            EXPECT_EQ(marks[0]->attributes.at("data-status"), "7");
        }
    }
}

// A session longer than the plot is wide is drawn as a min/max envelope per pixel column: the
// extremes stay visible, the document stays small.
TEST(Plot, LongSessionsKeepTheirExtremes) {
    const PinInfo in{0, PIN_IN, DATA_AUDIO, "In"};
    std::vector<float> input(1000000, 0.0F);
    // The samples around it are all 0, so a plot that merely took every n-th sample would miss the
    // spike unless it happened to land on this index.
    input[123457] = 5.0F;  // one spike
    SessionRecord record;
    record.sample_rate = 44100.0;
    record.frames = static_cast<int64_t>(input.size());
    record.inputs.push_back({&in, &input, {}});
    const std::string svg = PlotSvg(record);
    // Less than one byte for every ten samples, which a point per sample could not meet.
    EXPECT_LT(svg.size(), 100000U);
    const Document doc = Parse(svg);
    // The highest place on the plot is the smallest y. The start value lies far below any panel,
    // so a plot without a polyline fails the last check.
    double highest = 1e9;
    for (const Element& e : doc.elements) {
        if (e.name == "polyline") {
            for (const auto& point : Points(e.attributes.at("points"))) {
                highest = std::min(highest, point.second);
            }
        }
    }
    double top = 0;
    for (const Element& e : doc.elements) {
        if (e.name == "g") {
            top = std::stod(e.attributes.at("data-top"));
        }
    }
    EXPECT_NEAR(highest, top, 0.01);  // the spike reaches the panel's top
}

// The number of digits after the point in a label ("0.005 s": 3), and its value.
int Decimals(const std::string& label) {
    const size_t point = label.find('.');
    if (point == std::string::npos) {
        return 0;
    }
    size_t end = point + 1;
    while (end < label.size() && std::isdigit(static_cast<unsigned char>(label[end])) != 0) {
        ++end;
    }
    return static_cast<int>(end - point - 1);
}

// Labels of one axis: evenly spaced round values (1, 2 or 5 times a power of ten apart), each
// printed with the digits its step needs and no more, each at the place of its value.
void ExpectRoundAxis(const std::vector<std::pair<double, std::string>>& labels,
                     const std::function<double(double)>& valueAt, const std::string& axis) {
    // Names the axis in each failure message from here on, since one helper serves the axes of
    // every panel.
    SCOPED_TRACE(axis);
    // The step below needs two labels. A failed ASSERT leaves only this helper; the calling test
    // goes on.
    ASSERT_GE(labels.size(), 2U);
    EXPECT_LE(labels.size(), 7U);
    std::vector<double> values;
    for (const auto& label : labels) {
        values.push_back(std::stod(label.second));
        // A text like "-0.00" reads back as a negative zero, which equals 0.0, so the sign has to
        // be looked for in the text.
        EXPECT_FALSE(values.back() == 0.0 && label.second[0] == '-')
            << "a negative zero: " << label.second;
    }
    // Absolute, because labels may come in rising or falling order of value.
    const double step = std::fabs(values[1] - values[0]);
    // The power of ten at or below the step: for 0.02, log10 is about -1.7, the floor is -2, the
    // power 0.01 and the mantissa 2. The small addition keeps a step that is itself a power of ten
    // from dropping to the next lower one when its logarithm rounds down.
    const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double mantissa = step / power;
    EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-6 || std::fabs(mantissa - 2) < 1e-6 ||
                std::fabs(mantissa - 5) < 1e-6)
        << "step " << step;
    // One label in exponent form exempts the whole axis from the digit count, as digits after the
    // point then say nothing about the step's size.
    const bool exponent = std::any_of(labels.begin(), labels.end(), [](const auto& label) {
        return label.second.find('e') != std::string::npos;
    });
    for (size_t k = 0; k < labels.size(); ++k) {
        if (k > 0) {
            EXPECT_NEAR(std::fabs(values[k] - values[k - 1]), step, step * 1e-6);
        }
        if (!exponent) {
            // A power of 0.01 asks for exactly 2 digits, and a power of 1 or more asks for none.
            EXPECT_EQ(Decimals(labels[k].second), std::max(0, -static_cast<int>(std::log10(power))))
                << labels[k].second;
        }
        // Ties the text to its place: the value at the label's coordinate must match the printed
        // one within a hundredth of a step.
        EXPECT_NEAR(valueAt(labels[k].first), values[k], step * 0.01) << labels[k].second;
    }
}

TEST(Plot, AxesCarryRoundNumbersAndMarksNameTheirStatus) {
    // One panel per value range: ordinary, negative, huge, tiny, and a flat line.
    const std::vector<std::pair<float, float>> ranges = {{0.0123F, 0.1F},
                                                         {-0.378136F, -0.075809F},
                                                         {1e30F, 3.3e30F},
                                                         {0.0F, 1.7e-7F},
                                                         {-1.0F, -1.0F}};
    std::vector<PinInfo> pins;
    std::vector<std::vector<float>> samples;
    constexpr int64_t kFrames = 900;
    for (size_t p = 0; p < ranges.size(); ++p) {
        pins.push_back({static_cast<int32_t>(p), PIN_IN, DATA_AUDIO, "In"});
        std::vector<float> ramp;
        for (int64_t i = 0; i < kFrames; ++i) {
            // Runs from the first value of the range at frame 0 to the second at frame 899, up to
            // float rounding. The flat range gives the same value throughout.
            ramp.push_back(ranges[p].first + (ranges[p].second - ranges[p].first) *
                                                 static_cast<float>(i) / (kFrames - 1));
        }
        samples.push_back(ramp);
    }
    SessionRecord record;
    record.sample_rate = 44100.0;
    record.frames = kFrames;
    // Samples 650 and 660 lie close together and 899 is the last one, so names must be there for
    // crowded marks and at the right edge too. Status 7 has no name of its own and is expected as
    // "status 7".
    const std::vector<std::pair<int64_t, int32_t>> statuses = {
        {0, PIN_STREAMING}, {300, PIN_ONE_CHANGE}, {650, PIN_STATIC}, {660, 7}, {899, PIN_STATIC}};
    // A loop of its own, because the record keeps addresses into pins and samples; taken while
    // those vectors were still growing, they could be left dangling.
    for (size_t p = 0; p < ranges.size(); ++p) {
        record.inputs.push_back({&pins[p], &samples[p], statuses});
    }
    const Document doc = Parse(PlotSvg(record));
    const std::map<int32_t, std::string> names = {{PIN_STATIC, "static"},
                                                  {PIN_ONE_CHANGE, "one-change"},
                                                  {PIN_STREAMING, "streaming"},
                                                  {7, "status 7"}};
    for (const Element& group : doc.elements) {
        if (group.name != "g") {
            continue;
        }
        const int id = static_cast<int>(&group - doc.elements.data());
        const double top = std::stod(group.attributes.at("data-top"));
        const double height = std::stod(group.attributes.at("data-height"));
        const double low = std::stod(group.attributes.at("data-low"));
        const double high = std::stod(group.attributes.at("data-high"));
        // Left and width come from the panel's frame and turn an x into a time. The scan over the
        // elements has to finish before the axes are checked, since the frame and the labels are
        // collected in the same pass.
        double left = 0;
        double width = 0;
        std::vector<std::pair<double, std::string>> valueLabels;
        std::vector<std::pair<double, std::string>> timeLabels;
        std::map<std::string, int32_t> marks;          // by sample
        std::map<std::string, std::string> markNames;  // by sample
        for (const Element& e : doc.elements) {
            if (e.group != id) {
                continue;
            }
            // Looked up with find, since the group element itself passes the filter above and may
            // carry no class.
            const auto cls = e.attributes.find("class");
            const std::string kind = cls == e.attributes.end() ? "" : cls->second;
            if (e.name == "rect" && kind == "frame") {
                left = std::stod(e.attributes.at("x"));
                width = std::stod(e.attributes.at("width"));
            } else if (e.name == "text" && kind == "value") {
                // Takes off the 4 units by which the label's baseline sits below the height of its
                // value, leaving the y that value is drawn at.
                valueLabels.emplace_back(std::stod(e.attributes.at("y")) - 4, e.text);
            } else if (e.name == "text" && kind == "time") {
                ASSERT_EQ(e.text.substr(e.text.size() - 2), " s");
                timeLabels.emplace_back(std::stod(e.attributes.at("x")),
                                        e.text.substr(0, e.text.size() - 2));
            } else if (e.name == "line" && kind == "status") {
                // Keyed by sample, so two marks at one sample would count once; the statuses above
                // are all at different samples.
                marks[e.attributes.at("data-sample")] = std::stoi(e.attributes.at("data-status"));
            } else if (e.name == "text" && kind == "status") {
                markNames[e.attributes.at("data-sample")] = e.text;
            }
        }
        ExpectRoundAxis(
            valueLabels, [&](double y) { return low + (top + height - y) / height * (high - low); },
            "value axis of pin " + group.attributes.at("data-pin"));
        // The first sample lies on the frame's left edge and the last on its right, so left gives
        // 0 s and left + width gives 899 / 44100, about 0.0204 s.
        ExpectRoundAxis(
            timeLabels,
            [&](double x) { return (x - left) / width * (kFrames - 1) / record.sample_rate; },
            "time axis");
        ASSERT_EQ(marks.size(), statuses.size());
        for (const auto& mark : marks) {
            // A mark without a name gets an empty string from the map's operator[], which matches
            // no expected name and so fails.
            EXPECT_EQ(markNames[mark.first], names.at(mark.second)) << "the mark at " << mark.first;
        }
    }
}

}  // namespace
}  // namespace modhost
