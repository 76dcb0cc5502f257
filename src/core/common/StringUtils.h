#pragma once
// Text tests and list helpers shared by the data store and the filter module.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

// One or more of A-Z, a-z, 0-9 and "_".
bool string_is_alphanumeric(std::string_view text);
// Optional sign, then digits with an optional "." and more digits, or "." and digits; then an
// optional exponent. "5", "5.", ".5", "-2.5e-3" match; "e5", ".", "1e", "nan", "inf", "" do not.
bool string_is_float(std::string_view text);
// One or more of A-Z, a-z, 0-9, "_", "<" and ">".
bool string_is_phrase_label(std::string_view text);
// The text without leading and trailing spaces, tabs, carriage returns and newlines.
std::string_view trim_whitespace(std::string_view text);
// trim_whitespace, and also vertical tab and form feed (every C isspace blank): fixed-width text
// fields of binary headers are padded with any of them.
std::string_view trim_c_blanks(std::string_view text);
// ASCII letters to lower case, every other byte as it is (locale-free).
std::string ascii_lower(std::string_view text);
// The text with every byte that is not part of a well-formed UTF-8 sequence (overlong forms and
// surrogates included) replaced by U+FFFD, so JSON and HTML writers always get valid text.
std::string valid_utf8(std::string_view text);

// A new list without any element equal to item.
template <class T>
std::vector<T> remove_all_items_from_list(const std::vector<T>& list, const T& item) {
    std::vector<T> out;
    out.reserve(list.size());
    std::copy_if(list.begin(), list.end(), std::back_inserter(out),
                 [&](const T& x) { return !(x == item); });
    return out;
}

// Replaces, in place, every element equal to old_item by new_item, and returns the list.
template <class T>
std::vector<T>& replace_particular_items_in_list(std::vector<T>& list, const T& old_item,
                                                 const T& new_item) {
    std::replace(list.begin(), list.end(), old_item, new_item);
    return list;
}

}  // namespace tessaline
