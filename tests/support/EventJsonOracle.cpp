/*
 * Decodes event JSON the general way, as a reference to compare against. nlohmann::json parses the
 * whole text into a tree, and every element of the top-level array must be an object. For each key
 * that EventMembers can find, a member is built from the value's JSON type, and eventFromMembers
 * then turns the members into an event. Keys the table does not find are skipped. One element that
 * fails to decode makes the whole array nothing, so a caller gets all events or none.
 */
#include "support/EventJsonOracle.h"

#include "events/EventMember.h"

namespace varnel::test {

namespace {

// Integer, unsigned and floating numbers stay separate kinds, so 5 parses as number_unsigned into
// unsignedInteger and -5 as number_integer; booleans, arrays and objects all become Kind::other.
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

std::optional<std::vector<NetworkBlockEvent>> decodeEventArrayThroughJsonTree(std::string_view bytes)
{
    // With exceptions turned off, malformed text comes back as a discarded value instead of
    // throwing.
    const auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_array()) {
        return std::nullopt;
    }
    std::vector<NetworkBlockEvent> events;
    for (const auto& element : document) {
        auto event = decodeEvent(element);
        if (!event) {
            return std::nullopt;
        }
        events.push_back(std::move(*event));
    }
    return events;
}

}  // namespace varnel::test
