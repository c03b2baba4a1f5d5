// The SVG plot, read back with an XML parser: well-formed whatever the pin names, one panel
// per pin with its samples mapped into it, breaks at non-finite samples, and the status changes
// marked where they happened.
#include <expat.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tools/modhost/run_session.h"

namespace modhost {
namespace {

struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    int group = -1;  // the pin group it lies in
};

struct Document {
    std::vector<Element> elements;
    std::vector<size_t> open;
    int group = -1;
};

void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* doc = static_cast<Document*>(data);
    Element element{name, {}, "", doc->group};
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
        element.attributes[attributes[i]] = attributes[i + 1];
    }
    if (element.name == "g") {
        doc->group = static_cast<int>(doc->elements.size());
        element.group = doc->group;
    }
    doc->open.push_back(doc->elements.size());
    doc->elements.push_back(element);
}

void XMLCALL End(void* data, const XML_Char* name) {
    auto* doc = static_cast<Document*>(data);
    if (std::string(name) == "g") {
        doc->group = -1;
    }
    doc->open.pop_back();
}

void XMLCALL Text(void* data, const XML_Char* text, int length) {
    auto* doc = static_cast<Document*>(data);
    if (!doc->open.empty()) {
        doc->elements[doc->open.back()].text.append(text, static_cast<size_t>(length));
    }
}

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
    const PinInfo in{0, PIN_IN, DATA_AUDIO, "In <&> \"x\""};
    const PinInfo out{1, PIN_OUT, DATA_AUDIO, "Gr\xC3\xBC\xC3\x9F \xFF"};  // and a stray byte
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> input = {0.0F, 1.0F, nan, 2.0F, 3.0F, 4.0F};
    const std::vector<float> output = {-1.0F, -1.0F, -1.0F, -1.0F, -1.0F, -1.0F};
    SessionRecord record;
    record.sample_rate = 48000.0;
    record.frames = 6;
    record.inputs.push_back({&in, &input, {{0, PIN_STATIC}, {3, PIN_ONE_CHANGE}}});
    record.outputs.push_back({&out, &output, {{4, 7}}});
    const Document doc = Parse(PlotSvg(record));
    ASSERT_FALSE(doc.elements.empty());
    EXPECT_EQ(doc.elements[0].name, "svg");
    EXPECT_EQ(doc.elements[0].attributes.at("xmlns"), "http://www.w3.org/2000/svg");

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
                titles += e.text;
            }
        }
        const auto valueAt = [&](double y) {
            return low + (top + height - y) / height * (high - low);
        };
        if (g == 0) {
            // The NaN breaks the line in two; every point maps back to its sample.
            EXPECT_EQ(titles, "input 0 \"In <&> \"x\"\" (1 samples NaN or infinite, not drawn)");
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
            EXPECT_NEAR(std::stod(marks[1]->attributes.at("x1")), lines[1][0].first, 0.01);
        } else {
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
    input[123457] = 5.0F;  // one spike
    SessionRecord record;
    record.sample_rate = 44100.0;
    record.frames = static_cast<int64_t>(input.size());
    record.inputs.push_back({&in, &input, {}});
    const std::string svg = PlotSvg(record);
    EXPECT_LT(svg.size(), 100000U);
    const Document doc = Parse(svg);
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

}  // namespace
}  // namespace modhost
