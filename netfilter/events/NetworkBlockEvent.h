#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "events/Uuid.h"

namespace varnel {

enum class NetworkEventDecision { observed, blocked };

// The record of one finding about one flow. Its JSON form is read by the main
// application, so both what is written and what is accepted are fixed.
struct NetworkBlockEvent {
    Uuid id;
    double timestamp = 0;  // seconds since 2001-01-01T00:00:00Z
    std::string host;
    std::optional<std::string> appIdentifier;
    NetworkEventDecision decision = NetworkEventDecision::observed;
    std::string reason;
    std::string reasonTitle;
    std::optional<std::int64_t> port;

    bool operator==(const NetworkBlockEvent&) const = default;
};

// Appends the event as one compact JSON object: upper-case id, timestamp in
// seconds since the reference date, absent appIdentifier and port left out,
// "/" written as "\/".
void appendEventJson(std::string& out, const NetworkBlockEvent& event);

// A JSON array of events, in order.
std::string encodeEventArray(const std::vector<NetworkBlockEvent>& events);

// The same array appended to `out`, for callers that keep one buffer.
void appendEventArray(std::string& out, const std::vector<NetworkBlockEvent>& events);

// Nothing unless `bytes` is a JSON array whose every element decodes: every
// required member present, not null and of its type, "decision" a known
// text. A dedicated reader (EventArrayReader) does the work; the tests hold
// it to the answer of the general JSON parser decoding each element.
std::optional<std::vector<NetworkBlockEvent>> decodeEventArray(std::string_view bytes);

}  // namespace varnel

// Hashing covers all eight fields, as equality does.
template <>
struct std::hash<varnel::NetworkBlockEvent> {
    std::size_t operator()(const varnel::NetworkBlockEvent& event) const noexcept;
};
