/*
 * Turns a network block event into the text the events command prints: field text made safe for a
 * terminal, an application name and a destination string, the time in Unix seconds, and one JSON
 * Lines record. The functions do not share state. eventJsonLine builds on unixTimeOf and
 * formatLocalTime, and printableText walks the text one UTF-8 sequence at a time with the shared
 * unicode helper.
 */
#include "commands/EventText.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "commands/TimeText.h"
#include "platform/TimeBase.h"
#include "text/UnicodeText.h"

namespace varnel {

namespace {

void appendEscapedByte(std::string& out, unsigned char byte)
{
    // Five bytes hold the backslash, the x, two hex digits and the terminator, so byte 0x1B
    // becomes the four characters \x1B.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += escaped;
}

}  // namespace

std::string printableText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const auto byte = static_cast<unsigned char>(text[position]);
        const std::size_t length = unicode_text::utf8SequenceLength(text.substr(position));
        // A length of zero means no valid sequence starts at this byte. Escaping just that byte
        // and moving on by one lets a valid sequence that follows still print as text.
        if (length == 0 || byte < 0x20 || byte == 0x7f) {
            appendEscapedByte(out, byte);
            ++position;
            continue;
        }
        // C1 controls, U+0080 to U+009F, are two bytes: C2 80 to C2 9F.
        if (length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[position + 1]) < 0xa0) {
            appendEscapedByte(out, byte);
            appendEscapedByte(out, static_cast<unsigned char>(text[position + 1]));
            position += 2;
            continue;
        }
        // A valid sequence is copied whole; for example é (C3 A9) has length 2.
        out.append(text.substr(position, length));
        position += length;
    }
    return out;
}

std::string applicationText(const NetworkBlockEvent& event)
{
    return event.appIdentifier ? *event.appIdentifier : std::string("unknown");
}

std::string destinationText(const NetworkBlockEvent& event)
{
    if (!event.port) {
        return event.host;
    }
    // Any colon marks an IPv6 literal, which is bracketed so the port's colon stays clear: host
    // ::1 with port 443 gives [::1]:443.
    const bool ipv6Literal = event.host.find(':') != std::string::npos;
    return (ipv6Literal ? "[" + event.host + "]" : event.host) + ":" + std::to_string(*event.port);
}

double unixTimeOf(const NetworkBlockEvent& event)
{
    return unixSecondsFromReference(event.timestamp);
}

std::string eventJsonLine(const NetworkBlockEvent& event, const TimeZone& zone)
{
    // ordered_json keeps members in insertion order, so every line lists its fields in the same
    // order.
    nlohmann::ordered_json line;
    line["id"] = event.id.uppercaseString();
    line["time"] = formatLocalTime(unixTimeOf(event), zone);
    line["unixTime"] = unixTimeOf(event);
    line["timestamp"] = event.timestamp;
    line["host"] = event.host;
    if (event.appIdentifier) {
        line["appIdentifier"] = *event.appIdentifier;
    }
    line["decision"] = event.decision == NetworkEventDecision::observed ? "observed" : "blocked";
    line["reason"] = event.reason;
    line["reasonTitle"] = event.reasonTitle;
    if (event.port) {
        line["port"] = *event.port;
    }
    // Text that is not UTF-8 is replaced rather than refused: one odd event
    // must not end the listing.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace varnel
