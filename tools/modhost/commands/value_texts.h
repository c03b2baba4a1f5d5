// Values as given, in text (`--input` lists, a patch's "values"), kept one after another in one
// string: a patch file's millions of values cost their characters and an end each, not a
// string each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace modhost {

class ValueTexts {
public:
    ValueTexts() = default;
    ValueTexts(std::initializer_list<std::string> texts) {
        for (const std::string& text : texts) {
            push_back(text);
        }
    }
    // Not explicit: a file's column of texts is taken where values are.
    ValueTexts(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            push_back(text);
        }
    }

    void push_back(const std::string& text) {
        chars_ += text;
        ends_.push_back(static_cast<uint32_t>(chars_.size()));
    }
    void clear() {
        chars_.clear();
        ends_.clear();
    }
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string operator[](size_t k) const {
        const uint32_t begin = k == 0 ? 0 : ends_[k - 1];
        return chars_.substr(begin, ends_[k] - begin);
    }

    // Yields each text in order, made as it is asked for.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string*;
        using reference = std::string;
        const_iterator(const ValueTexts* texts, size_t at) : texts_(texts), at_(at) {}
        std::string operator*() const { return (*texts_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        const ValueTexts* texts_;
        size_t at_;
    };
    using iterator = const_iterator;
    using value_type = std::string;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    bool operator==(const std::vector<std::string>& texts) const {
        if (texts.size() != size()) {
            return false;
        }
        for (size_t k = 0; k < size(); ++k) {
            if ((*this)[k] != texts[k]) {
                return false;
            }
        }
        return true;
    }

private:
    std::string chars_;
    std::vector<uint32_t> ends_;  // where each text ends in chars_
};

}  // namespace modhost
