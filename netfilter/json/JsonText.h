#pragma once

#include <string>
#include <string_view>

namespace varnel {

struct JsonStringStyle {
    // Write "/" as "\/" (the event file's form).
    bool escapeSlash = false;
};

// Appends `text` as a JSON string literal, quotes included. Quotation mark,
// backslash and control characters are escaped; everything else is written
// as UTF-8 as it stands. Bytes that are not valid UTF-8 are written as
// U+FFFD, so the output is always valid JSON.
void appendJsonString(std::string& out, std::string_view text, JsonStringStyle style = {});

// Appends the shortest decimal text that reads back as exactly `value`.
// Values that are not finite (never produced by this system) are written as 0.
void appendJsonNumber(std::string& out, double value);

// Appends a JSON integer.
void appendJsonInteger(std::string& out, long long value);

}  // namespace varnel
