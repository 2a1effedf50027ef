#pragma once

#include <string_view>
#include <unordered_map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/CodeIdentity.h"

namespace varnel {

// The code-signing answers of a replay: each recorded flow says what the
// code-signing service answered for its token.
class ReplayCodeIdentity final : public CodeIdentityService {
public:
    void setAnswer(const AuditToken& token, std::optional<std::string> signingIdentifier);
    std::optional<std::string> copySigningIdentifier(std::span<const std::uint8_t> token) override;
    std::size_t queryCount() const;

private:
    mutable std::mutex mutex_;
    // Keyed by the token's bytes.
    std::unordered_map<std::string, std::optional<std::string>> answers_;
    std::size_t queries_ = 0;
};

}  // namespace varnel
