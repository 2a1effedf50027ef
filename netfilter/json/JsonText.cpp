/*
 * Serialises strings, doubles and integers into JSON text by appending to a caller's buffer.
 * Strings are walked byte by byte: ASCII gets the JSON escapes, while non-ASCII is copied as whole
 * UTF-8 sequences measured by the shared Unicode helper.
 */
#include "json/JsonText.h"

#include "text/UnicodeText.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace varnel {

void appendJsonString(std::string& out, std::string_view text, JsonStringStyle style)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t length = unicode_text::utf8SequenceLength(text.substr(i));
            // A zero length marks an ill-formed byte: one U+FFFD replaces it and the scan moves on
            // by a single byte, so ASCII that follows a cut-off sequence is still written as it
            // stands.
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.data() + i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '/':
            if (style.escapeSlash) {
                out += "\\/";
            } else {
                out.push_back('/');
            }
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
}

void appendJsonNumber(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out.push_back('0');
        return;
    }
    char buffer[64];
    // 64 bytes hold any shortest round-trip form of a double, so to_chars has room here.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendJsonInteger(std::string& out, long long value)
{
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace varnel
