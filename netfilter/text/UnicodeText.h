#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace varnel {

// Whether every byte is below 0x80. Text that is pure ASCII never needs ICU.
bool isAscii(std::string_view text);

// Removes white space and line breaks from both ends: the Unicode space
// separators, U+2028, U+2029, tab, LF, VT, FF, CR and NEL (U+0085).
// `text` must be UTF-8; bytes that are not valid UTF-8 are never trimmed.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// Full Unicode lower-case mapping (locale-independent; one character may
// become several). ASCII text is lower-cased without ICU. Text that is not
// valid UTF-8 has only its ASCII letters lower-cased.
std::string lowercased(std::string_view text);

// Hash and equality that let string-keyed containers be searched with a
// std::string_view, without building a std::string per lookup.
struct TransparentStringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace varnel
