/*
 * Turns the members an object reader collected into a NetworkBlockEvent, applying the rules for
 * which members are required, which may be missing or null, and which defaults apply.
 * EventMembers::find routes a JSON key to its slot; eventFromMembers then checks each slot's kind
 * in a fixed order and fails on the first violation. The numeric helpers accept all three number
 * kinds a reader can store, so 443, 443.0 and 4.43e2 give the same port.
 */
#include "events/EventMember.h"

#include <cmath>
#include <limits>

namespace varnel {

namespace {

// A record without a title gets one from its code, so that the main
// application always has a title to show. "blocklist" is a code this filter
// never writes but still reads.
std::string titleForReason(const std::string& reason)
{
    if (reason == "blocklist") {
        return "Known dangerous destination";
    }
    if (reason == "scamGuardian") {
        return "Possible phishing website";
    }
    // Any other code is its own title.
    return reason;
}

std::optional<double> memberAsSeconds(const EventMember& member)
{
    switch (member.kind) {
    case EventMember::Kind::integer: return static_cast<double>(member.integer);
    // Values above 2^53 are rounded to the nearest double.
    case EventMember::Kind::unsignedInteger: return static_cast<double>(member.unsignedInteger);
    case EventMember::Kind::floating:
        // Text such as 1e400 parses to infinity; no time is that far away.
        if (std::isfinite(member.floating)) {
            return member.floating;
        }
        return std::nullopt;
    default: return std::nullopt;
    }
}

std::optional<std::int64_t> memberAsInteger(const EventMember& member)
{
    switch (member.kind) {
    case EventMember::Kind::integer: return member.integer;
    case EventMember::Kind::unsignedInteger:
        if (member.unsignedInteger <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(member.unsignedInteger);
        }
        return std::nullopt;
    case EventMember::Kind::floating: {
        // A whole number written with a fraction or exponent ("443.0",
        // "4.43e2") is still that integer; anything with a fractional part or
        // beyond 64 bits is not a port.
        const double value = member.floating;
        // The bound is exclusive because 2^63 itself does not fit int64 while -2^63 does, so
        // 9223372036854775808.0 is refused.
        constexpr double limit = 9223372036854775808.0;  // 2^63
        if (std::isfinite(value) && std::trunc(value) == value && value >= -limit && value < limit) {
            return static_cast<std::int64_t>(value);
        }
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

bool isAbsent(const EventMember& member)
{
    // Null counts the same as an absent key for every optional member.
    return member.kind == EventMember::Kind::missing || member.kind == EventMember::Kind::null;
}

}  // namespace

std::optional<NetworkBlockEvent> eventFromMembers(EventMembers& members)
{
    NetworkBlockEvent event;

    if (members.id.kind != EventMember::Kind::string) {
        return std::nullopt;
    }
    // When Uuid::parse gives nothing, the whole event fails.
    auto id = Uuid::parse(members.id.text);
    if (!id) {
        return std::nullopt;
    }
    event.id = *id;

    auto timestamp = memberAsSeconds(members.timestamp);
    if (!timestamp) {
        return std::nullopt;
    }
    event.timestamp = *timestamp;

    if (members.host.kind != EventMember::Kind::string || members.reason.kind != EventMember::Kind::string) {
        return std::nullopt;
    }
    // The texts are moved, not copied, so the caller must not read them from members afterwards.
    event.host = std::move(members.host.text);
    event.reason = std::move(members.reason.text);

    if (members.appIdentifier.kind == EventMember::Kind::string) {
        event.appIdentifier = std::move(members.appIdentifier.text);
    } else if (!isAbsent(members.appIdentifier)) {
        return std::nullopt;
    }

    if (isAbsent(members.decision)) {
        // A missing or null decision means blocked.
        event.decision = NetworkEventDecision::blocked;
    } else if (members.decision.kind == EventMember::Kind::string && members.decision.text == "observed") {
        event.decision = NetworkEventDecision::observed;
    } else if (members.decision.kind == EventMember::Kind::string && members.decision.text == "blocked") {
        event.decision = NetworkEventDecision::blocked;
    } else {
        return std::nullopt;
    }

    if (members.reasonTitle.kind == EventMember::Kind::string) {
        event.reasonTitle = std::move(members.reasonTitle.text);
    } else if (isAbsent(members.reasonTitle)) {
        // Reads event.reason, because members.reason.text has already been moved from.
        event.reasonTitle = titleForReason(event.reason);
    } else {
        return std::nullopt;
    }

    // Port is optional, but when present it must be a whole number that fits int64.
    if (!isAbsent(members.port)) {
        auto port = memberAsInteger(members.port);
        if (!port) {
            return std::nullopt;
        }
        event.port = *port;
    }
    return event;
}

EventMember* EventMembers::find(std::string_view key)
{
    // Keys are compared one at a time and exactly, so any other key, including a different case
    // such as Id, yields null.
    if (key == "id") {
        return &id;
    }
    if (key == "timestamp") {
        return &timestamp;
    }
    if (key == "host") {
        return &host;
    }
    if (key == "appIdentifier") {
        return &appIdentifier;
    }
    if (key == "decision") {
        return &decision;
    }
    if (key == "reason") {
        return &reason;
    }
    if (key == "reasonTitle") {
        return &reasonTitle;
    }
    if (key == "port") {
        return &port;
    }
    return nullptr;
}

}  // namespace varnel
