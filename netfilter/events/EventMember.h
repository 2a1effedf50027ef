#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "events/NetworkBlockEvent.h"

namespace varnel {

// One member of an event object as the JSON text gave it, before the event's
// rules are applied. Both readers of the event file (the general JSON parser
// and the fast array reader) reduce an object to these members and hand them
// to eventFromMembers, so they cannot disagree about what decodes.
struct EventMember {
    enum class Kind { missing, null, string, integer, unsignedInteger, floating, other };

    Kind kind = Kind::missing;
    std::string text;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double floating = 0;
};

struct EventMembers {
    EventMember id;
    EventMember timestamp;
    EventMember host;
    EventMember appIdentifier;
    EventMember decision;
    EventMember reason;
    EventMember reasonTitle;
    EventMember port;

    // The member for one of the eight keys; nothing for any other key, whose
    // value is ignored.
    EventMember* find(std::string_view key);
};

// The event the members describe, or nothing when a required member is
// missing, null or of the wrong type. Moves the texts out of `members`.
std::optional<NetworkBlockEvent> eventFromMembers(EventMembers& members);

}  // namespace varnel
