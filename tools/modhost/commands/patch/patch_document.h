// The JSON document of a patch file as its parser builds it: like the JSON library's own
// parser, but a key given twice in one object is refused (the library would keep the last one
// silently), every floating-point number keeps its text, so that a sample value is rounded once,
// from its decimal text, as the command line's are, and an input's "values" array is kept as the
// values' texts, one after another, not as a document of 16 bytes a value. Private to
// patch_file.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tools/modhost/commands/value_texts.h"

namespace modhost::patch {

using Json = nlohmann::json;

// A JSON Pointer's child: a key ('~' and '/' escaped) or an index.
std::string Child(const std::string& path, const std::string& key);
std::string Child(const std::string& path, size_t index);

// "null", "a number", "an array"...: what a message says a value is.
const char* TypeName(const Json& value);

// A string of the file as a patch takes it: false, naming `path`, for an empty one, one longer
// than 4096 bytes or one holding a control character.
std::string CheckedText(const std::string& text, const std::string& path);

class DocumentBuilder {
public:
    using binary_t = Json::binary_t;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;

    DocumentBuilder() : document(nullptr) {}
    ~DocumentBuilder();
    DocumentBuilder(const DocumentBuilder&) = delete;
    DocumentBuilder& operator=(const DocumentBuilder&) = delete;

    // The document; an input's "values" array is an empty array in it, its values in Values.
    Json document;
    // The text of the floating-point number at `path`, as the file wrote it.
    std::string FloatText(const std::string& path) const;
    // The texts of the "values" array at `path` (as ValueText takes a value: a string as
    // written, a number's own text, true or false), or null when `path` is no such array.
    // Handed over once: the reader takes them.
    ValueTexts* Values(const std::string& path) const;

    // What the library's SAX parser calls.
    bool null();
    bool boolean(bool value);
    bool number_integer(number_integer_t value);
    bool number_unsigned(number_unsigned_t value);
    bool number_float(number_float_t value, const string_t& text);
    bool string(string_t& value);
    bool binary(binary_t& value);
    bool start_object(size_t elements);
    bool key(string_t& key);
    bool end_object();
    bool start_array(size_t elements);
    bool end_array();
    bool parse_error(size_t position, const std::string& token,
                     const nlohmann::detail::exception& failure);

private:
    struct Frame {
        Json* value;
        std::string path;
        std::string key;  // objects: the key being read
        std::set<std::string> keys;
        ValueTexts* values = nullptr;  // an input's "values" array: its texts
    };
    std::string NextPath() const;  // the path of the value about to be added
    Json* Place(Json value);
    bool Add(Json value);
    // A value of a "values" array, in text, or a value that is none named by its path.
    bool AddValue(const std::string& text);
    bool Open(Json container);
    bool Close();

    std::vector<Frame> frames_;
    std::map<std::string, std::string> float_texts_;    // by path
    mutable std::map<std::string, ValueTexts> values_;  // by the array's path
};

}  // namespace modhost::patch
