#include "text/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <vector>

namespace varnel {

namespace {

bool isWhitespaceOrNewline(UChar32 c)
{
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
        return true;
    }
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

void asciiLowercaseInPlace(std::string& text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

}  // namespace

bool isAscii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string_view trimWhitespaceAndNewlines(std::string_view text)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());

    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(data, next, length, c);
        if (c < 0 || !isWhitespaceOrNewline(c)) {
            break;
        }
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(data, begin, previous, c);
        if (c < 0 || !isWhitespaceOrNewline(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string lowercased(std::string_view text)
{
    std::string result(text);
    if (isAscii(text)) {
        asciiLowercaseInPlace(result);
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t utf16Length = 0;
    u_strFromUTF8(nullptr, 0, &utf16Length, text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        asciiLowercaseInPlace(result);
        return result;
    }
    status = U_ZERO_ERROR;
    std::vector<UChar> utf16(static_cast<std::size_t>(utf16Length) + 1);
    u_strFromUTF8(utf16.data(), utf16Length + 1, nullptr, text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        asciiLowercaseInPlace(result);
        return result;
    }
    // Full mappings can lengthen the text (U+0130 becomes two characters).
    std::vector<UChar> lower(static_cast<std::size_t>(utf16Length) * 3 + 1);
    status = U_ZERO_ERROR;
    std::int32_t lowerLength = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), utf16.data(),
                                            utf16Length, "", &status);
    if (U_FAILURE(status)) {
        asciiLowercaseInPlace(result);
        return result;
    }
    std::int32_t utf8Length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &utf8Length, lower.data(), lowerLength, &status);
    result.assign(static_cast<std::size_t>(utf8Length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(result.data(), utf8Length, nullptr, lower.data(), lowerLength, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
        result.assign(text);
        asciiLowercaseInPlace(result);
    }
    return result;
}

}  // namespace varnel
