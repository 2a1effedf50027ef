#pragma once

#include <string>
#include <string_view>

#include "commands/TimeZone.h"
#include "events/NetworkBlockEvent.h"

namespace varnel {

// The text of an event file's field made safe for a terminal: control
// characters (C0, DEL, C1) and bytes that are not UTF-8 are shown as \xHH,
// so a crafted host or application cannot move the cursor or change colours.
std::string printableText(std::string_view text);

// The application that opened the flow, or "unknown".
std::string applicationText(const NetworkBlockEvent& event);

// "host:port", "[2001:db8::1]:port" for an IPv6 address, or the host alone
// when the event has no port.
std::string destinationText(const NetworkBlockEvent& event);

// The event's time as seconds since 1970.
double unixTimeOf(const NetworkBlockEvent& event);

// One event as one line of JSON (no line break): its members as the event
// file has them, plus "time" (local ISO 8601 with offset) and "unixTime"
// (seconds since 1970), for tools that read JSON Lines.
std::string eventJsonLine(const NetworkBlockEvent& event, const TimeZone& zone);

}  // namespace varnel
