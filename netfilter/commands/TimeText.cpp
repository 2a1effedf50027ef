/*
 * Converts between Unix seconds and text for the commands. `formatLocalTime` writes an instant as
 * an ISO 8601 local time with its offset from UTC, and falls back to a plain number outside the
 * range it can show. `parseTimeArgument` first tries a relative form such as "90m", meaning that
 * long before `now`. If that fails it parses an ISO date with an optional time, fraction and
 * offset. Without an offset the text is resolved in the given zone. The helpers read fixed-width
 * digit runs through a shared position, and each helper returns nullopt on the first character
 * that does not fit.
 */
#include "commands/TimeText.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace varnel {

namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z, with a day's margin for
// the zone's offset.
constexpr double kEarliest = -62135596800.0 + 86400;
constexpr double kLatest = 253402300799.0 - 86400;

// Rounds toward negative infinity where C++ division truncates. For -7 / 2 the truncated quotient
// is -3 with remainder -1, and since the signs differ the result becomes -4.
std::int64_t floorDivide(std::int64_t value, std::int64_t divisor)
{
    std::int64_t quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) {
        --quotient;
    }
    return quotient;
}

// Reads exactly `digits` decimal digits at `position`.
std::optional<int> readDigits(std::string_view text, std::size_t& position, std::size_t digits)
{
    // Fails without moving `position` when fewer than `digits` characters remain or when any of
    // them is not a digit.
    if (position + digits > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = text[position + i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    position += digits;
    return value;
}

// Text length must be 2 to 10, which leaves 1 to 9 digits, so the count fits in an int. For
// example, "90m" gives now - 90 * 60 = now - 5400.
std::optional<double> parseRelative(std::string_view text, double now)
{
    if (text.size() < 2 || text.size() > 10) {
        return std::nullopt;
    }
    double unit = 0;
    switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: return std::nullopt;
    }
    std::size_t position = 0;
    // Every character before the unit must be a digit, so signs, spaces and fractions are refused.
    const auto count = readDigits(text, position, text.size() - 1);
    if (!count) {
        return std::nullopt;
    }
    return now - *count * unit;
}

// Seconds east of UTC from "Z", "+HH", "+HHMM" or "+HH:MM" (and "-").
std::optional<int> parseOffset(std::string_view text)
{
    if (text == "Z" || text == "z") {
        return 0;
    }
    if (text.empty() || (text[0] != '+' && text[0] != '-')) {
        return std::nullopt;
    }
    const int sign = text[0] == '-' ? -1 : 1;
    std::size_t position = 1;
    const auto hours = readDigits(text, position, 2);
    if (!hours) {
        return std::nullopt;
    }
    int minutes = 0;
    // Minutes are optional, and a colon before them is optional too. For example, "+05:30" gives
    // 19800 and "-0800" gives -28800.
    if (position < text.size()) {
        if (text[position] == ':') {
            ++position;
        }
        const auto read = readDigits(text, position, 2);
        if (!read) {
            return std::nullopt;
        }
        minutes = *read;
    }
    // Trailing characters, hours above 23 or minutes above 59 make the whole offset invalid.
    if (position != text.size() || *hours > 23 || minutes > 59) {
        return std::nullopt;
    }
    return sign * (*hours * 3600 + minutes * 60);
}

std::optional<double> parseIso(std::string_view text, const TimeZone& zone)
{
    using namespace std::chrono;
    std::size_t position = 0;
    const auto year = readDigits(text, position, 4);
    // The year always has exactly four digits, followed by '-'. The same holds for the two-digit
    // month.
    if (!year || position >= text.size() || text[position++] != '-') {
        return std::nullopt;
    }
    const auto month = readDigits(text, position, 2);
    if (!month || position >= text.size() || text[position++] != '-') {
        return std::nullopt;
    }
    const auto day = readDigits(text, position, 2);
    if (!day) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // `ok()` refuses, for example, month 13 or day 31 in a 30-day month. Year 0 is refused
    // separately so the result stays within `kEarliest`.
    if (!date.ok() || *year == 0) {
        return std::nullopt;
    }
    int hour = 0;
    int minute = 0;
    double second = 0;
    // The time part is optional and may follow 'T', 't' or a space. A date on its own means
    // midnight.
    if (position < text.size() && (text[position] == 'T' || text[position] == 't' || text[position] == ' ')) {
        ++position;
        const auto h = readDigits(text, position, 2);
        if (!h || position >= text.size() || text[position++] != ':') {
            return std::nullopt;
        }
        const auto m = readDigits(text, position, 2);
        if (!m) {
            return std::nullopt;
        }
        hour = *h;
        minute = *m;
        if (position < text.size() && text[position] == ':') {
            ++position;
            const auto s = readDigits(text, position, 2);
            if (!s) {
                return std::nullopt;
            }
            second = *s;
            // Any number of fraction digits after '.' or ','. Each digit weighs a tenth of the one
            // before, so "07.25" gives 7 + 0.2 + 0.05 = 7.25.
            if (position < text.size() && (text[position] == '.' || text[position] == ',')) {
                ++position;
                double scale = 0.1;
                const std::size_t start = position;
                while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
                    second += (text[position] - '0') * scale;
                    scale /= 10;
                    ++position;
                }
                if (position == start) {
                    return std::nullopt;
                }
            }
        }
        // A second of 60 is refused along with hours above 23 and minutes above 59.
        if (hour > 23 || minute > 59 || second >= 60) {
            return std::nullopt;
        }
    }
    // Days since 1970 from `sys_days`, times 86400, plus the time of day, give the clock reading
    // as if it were UTC.
    const double localSeconds =
        static_cast<double>(sys_days(date).time_since_epoch().count()) * 86400 + hour * 3600 + minute * 60 + second;
    // With an explicit offset the reading is converted directly: "Z" subtracts 0, and "+02:00"
    // subtracts 7200.
    if (position < text.size()) {
        const auto offset = parseOffset(text.substr(position));
        if (!offset) {
            return std::nullopt;
        }
        return localSeconds - *offset;
    }
    // Local time: the offset depends on the instant it names, so take the
    // offset at a first guess and then at the instant that guess gives.
    const auto local = static_cast<std::int64_t>(std::floor(localSeconds));
    const int firstGuess = zone.offsetSecondsAt(local);
    // The second look-up uses the instant the first offset points to, which is correct everywhere
    // except right next to a change in offset.
    const int offset = zone.offsetSecondsAt(local - firstGuess);
    return localSeconds - offset;
}

}  // namespace

// A non-finite value, or one outside the range of four-digit years, is printed as a plain number
// with up to 15 significant digits instead.
std::string formatLocalTime(double unixSeconds, const TimeZone& zone)
{
    using namespace std::chrono;
    if (!std::isfinite(unixSeconds) || unixSeconds < kEarliest || unixSeconds > kLatest) {
        char text[64];
        std::snprintf(text, sizeof text, "%.15g", unixSeconds);
        return text;
    }
    const auto whole = static_cast<std::int64_t>(std::floor(unixSeconds));
    // The offset is taken at the instant itself, so summer and winter times each show their own
    // offset.
    const int offset = zone.offsetSecondsAt(whole);
    const std::int64_t local = whole + offset;
    // Floor division keeps instants before 1970 on the right day. A local value of -1 gives day -1
    // and second 86399, that is 23:59:59.
    const std::int64_t days = floorDivide(local, 86400);
    const std::int64_t secondOfDay = local - days * 86400;
    const year_month_day date{sys_days(std::chrono::days(days))};
    // The offset is written as hours and minutes from its absolute value, with the sign added
    // separately. For example, -5400 becomes "-01:30".
    const int offsetMinutes = std::abs(offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60), offset < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

// The relative form is tried first. An ISO date never ends in a unit letter preceded only by
// digits, so the two forms cannot both match.
std::optional<double> parseTimeArgument(std::string_view text, double now, const TimeZone& zone)
{
    if (auto relative = parseRelative(text, now)) {
        return relative;
    }
    return parseIso(text, zone);
}

}  // namespace varnel
