#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/FlowDescription.h"

namespace varnel {

// Maps an audit token to the signing identifier of the process's code.
// Uncached and possibly slow; the provider caches its answers per token.
// Implementations must be safe to call from several threads at once.
class CodeIdentityService {
public:
    virtual ~CodeIdentityService() = default;
    virtual std::optional<std::string> copySigningIdentifier(std::span<const std::uint8_t> token) = 0;
};

}  // namespace varnel
