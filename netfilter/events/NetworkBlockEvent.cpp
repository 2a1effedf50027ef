/*
 * Writes events as compact JSON in a fixed member order and reads them back through
 * EventArrayReader, so that both encoding and decoding meet the rules of eventFromMembers.
 * appendEventArray joins appendEventJson outputs with commas. Optional members are left out when
 * empty, which the reader takes as missing. A std::hash specialization mixes every field of an
 * event.
 */
#include "events/NetworkBlockEvent.h"

#include "events/EventArrayReader.h"
#include "events/EventMember.h"
#include "json/JsonText.h"

namespace varnel {

namespace {

constexpr JsonStringStyle kEventStringStyle{.escapeSlash = true};

// Hosts, identifiers and titles are nearly always plain ASCII that needs no
// escaping; they are copied in one piece.
void appendEventString(std::string& out, std::string_view text)
{
    // Any byte that needs escaping (a control byte, non-ASCII, a quote, a backslash, or the slash
    // that kEventStringStyle escapes) sends the whole text to appendJsonString; otherwise it is
    // copied between quotes as is.
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\' || c == '/') {
            appendJsonString(out, text, kEventStringStyle);
            return;
        }
    }
    out.push_back('"');
    out.append(text);
    out.push_back('"');
}

const char* decisionText(NetworkEventDecision decision)
{
    // Any value other than blocked is written as observed.
    return decision == NetworkEventDecision::blocked ? "blocked" : "observed";
}

}  // namespace

void appendEventJson(std::string& out, const NetworkBlockEvent& event)
{
    out += "{\"id\":\"";
    event.id.appendUppercaseString(out);
    out += "\",\"timestamp\":";
    appendJsonNumber(out, event.timestamp);
    out += ",\"host\":";
    appendEventString(out, event.host);
    // A missing appIdentifier or port is left out rather than written as null; the reader treats
    // both cases the same way.
    if (event.appIdentifier) {
        out += ",\"appIdentifier\":";
        appendEventString(out, *event.appIdentifier);
    }
    out += ",\"decision\":\"";
    out += decisionText(event.decision);
    out += "\",\"reason\":";
    appendEventString(out, event.reason);
    out += ",\"reasonTitle\":";
    appendEventString(out, event.reasonTitle);
    if (event.port) {
        out += ",\"port\":";
        appendJsonInteger(out, *event.port);
    }
    out.push_back('}');
}

std::string encodeEventArray(const std::vector<NetworkBlockEvent>& events)
{
    std::string out;
    appendEventArray(out, events);
    return out;
}

void appendEventArray(std::string& out, const std::vector<NetworkBlockEvent>& events)
{
    out.push_back('[');
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        appendEventJson(out, events[i]);
    }
    out.push_back(']');
}

std::optional<std::vector<NetworkBlockEvent>> decodeEventArray(std::string_view bytes)
{
    return EventArrayReader::read(bytes);
}

}  // namespace varnel

std::size_t std::hash<varnel::NetworkBlockEvent>::operator()(const varnel::NetworkBlockEvent& event) const noexcept
{
    std::size_t seed = 0;
    // Each field folds into seed in turn, so the result depends on field order as well as on the
    // values.
    auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    // The id is hashed as its raw bytes viewed as a string.
    mix(std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(event.id.bytes.data()), event.id.bytes.size())));
    mix(std::hash<double>{}(event.timestamp));
    mix(std::hash<std::string>{}(event.host));
    mix(std::hash<std::optional<std::string>>{}(event.appIdentifier));
    mix(static_cast<std::size_t>(event.decision));
    mix(std::hash<std::string>{}(event.reason));
    mix(std::hash<std::string>{}(event.reasonTitle));
    mix(std::hash<std::optional<std::int64_t>>{}(event.port));
    return seed;
}
