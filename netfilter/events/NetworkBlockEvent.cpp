#include "events/NetworkBlockEvent.h"

#include <nlohmann/json.hpp>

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
    return decision == NetworkEventDecision::blocked ? "blocked" : "observed";
}

EventMember memberFromJson(const nlohmann::json& value)
{
    EventMember member;
    switch (value.type()) {
    case nlohmann::json::value_t::null: member.kind = EventMember::Kind::null; break;
    case nlohmann::json::value_t::string:
        member.kind = EventMember::Kind::string;
        member.text = value.get_ref<const std::string&>();
        break;
    case nlohmann::json::value_t::number_integer:
        member.kind = EventMember::Kind::integer;
        member.integer = value.get<std::int64_t>();
        break;
    case nlohmann::json::value_t::number_unsigned:
        member.kind = EventMember::Kind::unsignedInteger;
        member.unsignedInteger = value.get<std::uint64_t>();
        break;
    case nlohmann::json::value_t::number_float:
        member.kind = EventMember::Kind::floating;
        member.floating = value.get<double>();
        break;
    default: member.kind = EventMember::Kind::other; break;
    }
    return member;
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

std::optional<NetworkBlockEvent> decodeEvent(const nlohmann::json& object)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    EventMembers members;
    for (const auto& [key, value] : object.items()) {
        if (EventMember* member = members.find(key)) {
            *member = memberFromJson(value);
        }
    }
    return eventFromMembers(members);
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
