#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/ConfigurationSource.h"
#include "platform/FlowDescription.h"

namespace varnel {

// One line of a recorded flow file (JSON Lines).
struct ReplayFlow {
    FlowDescription flow;
    // What the code-signing service answers for the flow's token; nothing
    // when the token has no identifier.
    std::optional<std::string> signingIdentifier;
};

struct ReplayConfigure {
    std::shared_ptr<const VendorConfiguration> vendorConfiguration;  // null: no configuration
};

struct ReplayAdvance {
    double seconds = 0;
};

// A line with nothing but white space.
struct ReplayBlank {};

using ReplayRecord = std::variant<ReplayFlow, ReplayConfigure, ReplayAdvance, ReplayBlank>;

struct ReplayLineResult {
    std::optional<ReplayRecord> record;
    std::string error;  // why the line is not valid, when there is no record
};

// Parses one line. Never throws; a line that is not valid gives the reason.
ReplayLineResult parseReplayLine(std::string_view line);

}  // namespace varnel
