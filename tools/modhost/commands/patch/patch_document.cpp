// Builds a patch file's JSON document from the parser's events: keys given twice refused, the
// floating-point numbers' texts kept, and the inputs' "values" arrays kept as texts.
#include "tools/modhost/commands/patch/patch_document.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "tools/modhost/commands/patch/patch_file.h"
#include "tools/modhost/commands/patch/patch_mistake.h"

namespace modhost::patch {

namespace {

// A component of a JSON Pointer: '~' and '/' escaped.
std::string PointerPart(const std::string& key) {
    // Goes over the key once, character by character, so that the '~' of an escape is not escaped
    // in turn: "a/b~c" becomes "a~1b~0c".
    std::string part;
    for (const char c : key) {
        if (c == '~') {
            part += "~0";
        } else if (c == '/') {
            part += "~1";
        } else {
            part += c;
        }
    }
    return part;
}

// Whether `path` is that of an input's "values": /inputs/N/values.
bool IsValuesPath(const std::string& path) {
    const std::string head = "/inputs/";
    const std::string tail = "/values";
    // The length must exceed both ends together, so N has at least one character:
    // "/inputs//values" stops here, and all_of below never sees an empty range, for which it would
    // say true.
    if (path.size() <= head.size() + tail.size() || path.compare(0, head.size(), head) != 0 ||
        path.compare(path.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // Digits only between the two ends, so a deeper path such as /inputs/0/x/values is not taken
    // for an input's values.
    return std::all_of(path.begin() + static_cast<std::ptrdiff_t>(head.size()),
                       path.end() - static_cast<std::ptrdiff_t>(tail.size()), digit);
}

// Empties `value` from the leaves up. The library's destructor of an array or an object first
// takes room for all of its elements at once (for a million values, megabytes), and an
// allocation failing there, out of memory, would end the process from a destructor; emptied
// from the leaves, every container it destroys is empty.
void Empty(Json* value) noexcept {
    // The recursion goes as deep as the document, which Open holds to kMaxNesting levels. Values
    // that are neither array nor object own no elements and are left as they are.
    if (auto* array = value->get_ptr<Json::array_t*>()) {
        for (Json& element : *array) {
            Empty(&element);
        }
        array->clear();
    } else if (auto* object = value->get_ptr<Json::object_t*>()) {
        for (auto& member : *object) {
            Empty(&member.second);
        }
        object->clear();
    }
}

}  // namespace

// The document itself has the empty path, so its member "rate" is /rate.
std::string Child(const std::string& path, const std::string& key) {
    return path + "/" + PointerPart(key);
}

std::string Child(const std::string& path, size_t index) {
    return path + "/" + std::to_string(index);
}

const char* TypeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "a number";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        default:
            return "no JSON value";
    }
}

std::string CheckedText(const std::string& text, const std::string& path) {
    if (text.empty() || text.size() > 4096) {
        Fail(path, text.empty() ? "is empty" : "is longer than 4096 bytes");
    }
    // Counted and tested by bytes: those from 0x80 up, as in UTF-8 text, pass. Without the cast
    // they could be negative where char is signed, and would count as control characters.
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        Fail(path, "holds a control character");
    }
    return text;
}

DocumentBuilder::~DocumentBuilder() {
    // Runs before the members are destroyed, so the library's destructor then meets an emptied
    // document, also when a mistake thrown in mid-parse unwinds the builder.
    Empty(&document);
}

std::string DocumentBuilder::FloatText(const std::string& path) const {
    // `path` must be that of a floating-point number outside a "values" array: for another one,
    // at() throws.
    return float_texts_.at(path);
}

// Const, yet it hands out texts that may be changed: the Reader holds a const builder and moves
// them out through this pointer, which is why values_ is mutable.
ValueTexts* DocumentBuilder::Values(const std::string& path) const {
    const auto found = values_.find(path);
    return found == values_.end() ? nullptr : &found->second;
}

bool DocumentBuilder::null() {
    return Add(Json(nullptr));
}

bool DocumentBuilder::boolean(bool value) {
    return Add(Json(value));
}

bool DocumentBuilder::number_integer(number_integer_t value) {
    return Add(Json(value));
}

bool DocumentBuilder::number_unsigned(number_unsigned_t value) {
    return Add(Json(value));
}

bool DocumentBuilder::number_float(number_float_t value, const string_t& text) {
    if (!frames_.empty() && frames_.back().values != nullptr) {
        return AddValue(text);
    }
    // The path is taken before Add, which lengthens an enclosing array: the first element is at
    // index 0 only while the array is still empty.
    float_texts_[NextPath()] = text;
    return Add(Json(value));
}

bool DocumentBuilder::string(string_t& value) {
    if (!frames_.empty() && frames_.back().values != nullptr) {
        return AddValue(CheckedText(value, NextPath()));
    }
    return Add(Json(value));
}

bool DocumentBuilder::binary(binary_t& value) {
    return Add(Json(value));
}

bool DocumentBuilder::start_object(size_t /*elements*/) {
    return Open(Json::object());
}

bool DocumentBuilder::key(string_t& key) {
    Frame& frame = frames_.back();
    // Each open object has its own set of keys, so the same key in a nested or neighbouring object
    // is no repeat.
    if (!frame.keys.insert(key).second) {
        Fail(Child(frame.path, key), "\"" + Shown(key) + "\" is given twice in one object");
    }
    // Kept for the value that follows: NextPath names it by this key and Place stores it under it.
    frame.key = key;
    return true;
}

bool DocumentBuilder::end_object() {
    return Close();
}

bool DocumentBuilder::start_array(size_t /*elements*/) {
    return Open(Json::array());
}

bool DocumentBuilder::end_array() {
    return Close();
}

bool DocumentBuilder::parse_error(size_t /*position*/, const std::string& token,
                                  const nlohmann::detail::exception& failure) {
    // A number beyond a double's range (1e999) has a place: the value being read.
    if (failure.id == 406) {
        Fail(NextPath(), "the number " + Shown(token) +
                             " is beyond what a number holds (about 1.8e308); write an "
                             "infinity as the string \"inf\" or \"-inf\"");
    }
    // "[json.exception.parse_error.101] parse error at line 1, column 7: ..." without the
    // library's tag.
    std::string text = failure.what();
    const size_t tag = text.find("] ");
    Fail("",
         "not valid JSON: " + Shown(tag == std::string::npos ? text : text.substr(tag + 2), 240));
}

std::string DocumentBuilder::NextPath() const {
    if (frames_.empty()) {
        return "";
    }
    const Frame& frame = frames_.back();
    // Has to come first: the document's own array stays empty here, so its size would call each
    // value number 0. After three texts the next value is at /inputs/0/values/3.
    if (frame.values != nullptr) {
        return Child(frame.path, frame.values->size());
    }
    return frame.value->is_object() ? Child(frame.path, frame.key)
                                    : Child(frame.path, frame.value->size());
}

// Puts a value where the innermost open container wants it and returns its address, which Open
// keeps in a Frame. The address stays good while that frame is open: the parent gets its next
// element only after the child is closed, so its array cannot grow and move the child before then.
Json* DocumentBuilder::Place(Json value) {
    if (frames_.empty()) {
        document = std::move(value);
        return &document;
    }
    Frame& frame = frames_.back();
    if (frame.values != nullptr) {  // null, an object or an array among the values
        Fail(NextPath(), std::string("is ") + TypeName(value) + ", not a value");
    }
    if (frame.value->is_object()) {
        return &((*frame.value)[frame.key] = std::move(value));
    }
    frame.value->push_back(std::move(value));
    return &frame.value->back();
}

bool DocumentBuilder::Add(Json value) {
    // A null is left to Place, which refuses it among values with its path. Integers become text
    // through dump; floating-point numbers and strings have gone their own way before this.
    if (!frames_.empty() && frames_.back().values != nullptr && !value.is_null()) {
        return AddValue(value.is_boolean() ? (value.get<bool>() ? "true" : "false") : value.dump());
    }
    Place(std::move(value));
    return true;
}

bool DocumentBuilder::AddValue(const std::string& text) {
    frames_.back().values->push_back(text);
    return true;
}

bool DocumentBuilder::Open(Json container) {
    // Checked before the container is added. With a limit of n, n containers may be open and the
    // next is refused, which also bounds the recursion in Empty.
    if (static_cast<int>(frames_.size()) >= kMaxNesting) {
        Fail(NextPath(), "nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    // Taken before Place, since placing the container in an array moves the next index on by one.
    const std::string path = NextPath();
    const bool values = container.is_array() && IsValuesPath(path);
    frames_.push_back({Place(std::move(container)), path, {}, {}});
    if (values) {
        // The pointer holds for the builder's life, as a map does not move its entries when others
        // are added.
        frames_.back().values = &values_[path];
    }
    return true;
}

bool DocumentBuilder::Close() {
    // Nothing is left to store: Place put the container into the document when it was opened, and
    // its elements went straight in.
    frames_.pop_back();
    return true;
}

}  // namespace modhost::patch
