/*
 * Holds the replay's code-signing answers, keyed by the raw bytes of each token, and counts
 * lookups; a single mutex guards both.
 */
#include "platform/replay/ReplayCodeIdentity.h"

namespace varnel {

void ReplayCodeIdentity::setAnswer(const AuditToken& token, std::optional<std::string> signingIdentifier)
{
    std::lock_guard guard(mutex_);
    // Setting the same token again replaces its earlier answer.
    answers_[std::string(token.begin(), token.end())] = std::move(signingIdentifier);
}

std::optional<std::string> ReplayCodeIdentity::copySigningIdentifier(std::span<const std::uint8_t> token)
{
    std::lock_guard guard(mutex_);
    ++queries_;
    auto it = answers_.find(std::string(token.begin(), token.end()));
    // A token that was never set and a token set to no identifier both give nullopt; every lookup
    // is counted.
    return it == answers_.end() ? std::nullopt : it->second;
}

std::size_t ReplayCodeIdentity::queryCount() const
{
    std::lock_guard guard(mutex_);
    return queries_;
}

}  // namespace varnel
