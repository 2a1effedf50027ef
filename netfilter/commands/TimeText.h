#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/TimeZone.h"

namespace varnel {

// "2026-05-07T14:03:09+02:00": the instant (seconds since 1970, fraction
// dropped) as local date and time in `zone`, with the zone's offset. Instants
// outside the years 1 to 9999 are written as their number of seconds since
// 1970.
std::string formatLocalTime(double unixSeconds, const TimeZone& zone);

// A point in time as a person gives it on the command line, as seconds since
// 1970:
//  - a time before `now`: "30s", "10m", "2h", "3d";
//  - ISO 8601: "2026-05-07", "2026-05-07T14:03", "2026-05-07T14:03:09",
//    optionally with a fraction of a second, "Z" or an offset ("+02:00",
//    "+0200", "-05"); a space may stand for the "T". Without an offset the
//    time is local time in `zone`; a date alone is its local midnight.
// Nothing when the text is none of these or names no real date.
std::optional<double> parseTimeArgument(std::string_view text, double now, const TimeZone& zone);

}  // namespace varnel
