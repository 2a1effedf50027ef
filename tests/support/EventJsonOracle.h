#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/NetworkBlockEvent.h"

namespace varnel::test {

// The event file read the general way, as the oracle the dedicated reader
// behind decodeEventArray is held to: one event object through the general
// JSON parser's tree, with the same member rules (EventMember) the reader
// applies. Nothing when a required member is missing, null or of the wrong
// type, or "decision" is an unknown text.
std::optional<NetworkBlockEvent> decodeEvent(const nlohmann::json& object);

// A whole file: a full JSON tree, then each element through decodeEvent.
std::optional<std::vector<NetworkBlockEvent>> decodeEventArrayThroughJsonTree(std::string_view bytes);

}  // namespace varnel::test
