#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/Logger.h"
#include "host/HostSet.h"
#include "rules/NetworkRulePayload.h"

namespace varnel {

// Known dangerous destinations: the normalised domains and the lower-cased
// address-list entries of the one accepted signed rule file. Both sets are
// empty until a rule file is accepted, and are only ever replaced together.
//
// `lock` guards both sets. `isBlocked` and `applyRules` take it themselves,
// each around its one step, so callers hold nothing while they call them.
class NetworkBlocklist {
public:
    // Where and how a rule file is loaded. The process uses the data
    // directory's rule file, the built-in key and the system clock; tests
    // name their own.
    struct RuleSource {
        std::filesystem::path file;
        std::vector<unsigned char> publicKey;  // 32 raw bytes; anything else accepts nothing
        const Clock& clock;
        std::shared_ptr<LogSink> logSink;  // null: the process's default sink
    };

    NetworkBlocklist() = default;
    NetworkBlocklist(const NetworkBlocklist&) = delete;
    NetworkBlocklist& operator=(const NetworkBlocklist&) = delete;

    // The process-wide blocklist. The first call creates it and loads the rule
    // file of processDataDirectory() once, with the built-in key and the
    // system clock of that moment; later calls return the same instance. The
    // rule file is never read again: a new file takes effect at the next start,
    // and an accepted set stays in force after its expiry. Never destroyed.
    static NetworkBlocklist& shared();

    // A new blocklist loaded from `source`, as shared() builds the process's.
    static std::unique_ptr<NetworkBlocklist> create(const RuleSource& source);

    // Reads, checks and, when every check passes, applies the rule file of
    // `source` (taking `lock` for the replacement only). A missing or
    // unreadable file is ignored silently; any other rejection logs one error
    // and leaves the sets as they were. Throws nothing.
    void loadSignedRules(const RuleSource& source);

    // Replaces both sets from an accepted payload, never merging with the
    // previous ones. Domains go through normalizeHost (entries it rejects are
    // dropped); addresses are lower-cased and otherwise kept as written. The
    // new sets are built first; `lock` is held only while they replace the
    // old ones.
    void applyRules(const NetworkRulePayload& payload);

    // `host` is a normalised, lower-cased host. True when it equals a listed
    // address, or when it or one of its parent domains down to its last two
    // labels is a listed domain (labels split at every dot, empty ones kept;
    // the last label alone is never compared). Takes `lock`.
    bool isBlocked(std::string_view host) const;

    // The sets themselves, for inspection. It is a programming error to
    // call these while another thread may apply rules.
    const HostSet& blockedDomains() const { return blockedDomains_; }
    const HostSet& blockedIPs() const { return blockedIPs_; }

private:
    bool isBlockedLocked(std::string_view host) const;

    mutable std::mutex lock;
    HostSet blockedDomains_;
    HostSet blockedIPs_;
};

}  // namespace varnel
