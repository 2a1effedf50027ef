#pragma once

#include "platform/Logger.h"
#include "platform/linux/capture/CommandRunner.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnel::linux_platform {

struct FirewallRuleOptions {
    // New outbound flows go to NFQUEUE `firstQueue`, or are spread over
    // `firstQueue` .. `firstQueue + queueCount - 1` when `queueCount` > 1.
    std::uint16_t firstQueue = 0;
    std::uint16_t queueCount = 1;
    // When set, incoming UDP packets from port 53 are copied to this NFLOG
    // group (a copy only: the answer itself goes on at once).
    std::optional<std::uint16_t> dnsAnswerLogGroup;
    // How long a command waits for the xtables lock another program holds.
    int lockWaitSeconds = 10;
    // The tools to run; empty: iptables-legacy / ip6tables-legacy found on
    // PATH, then in /usr/sbin and /sbin.
    std::string iptablesPath;
    std::string ip6tablesPath;
};

enum class FirewallRuleFailure {
    invalidQueueRange,  // firstQueue + queueCount - 1 beyond 65535, or no queue
    toolMissing,        // no iptables-legacy, or it cannot list the filter table
    commandFailed,      // a rule could not be added (message has the tool's words)
};

struct FirewallRuleError {
    FirewallRuleFailure cause;
    std::string message;
};

// The daemon's own chains in the filter table of iptables-legacy and
// ip6tables-legacy: VARNEL_OUT, jumped to first from OUTPUT, sends new
// outbound TCP and UDP flows to the queues with --queue-bypass (traffic
// flows whenever no program listens on a queue); VARNEL_IN, jumped to first
// from INPUT, logs incoming DNS answers to NFLOG when asked.
//
// New flows are matched by conntrack state NEW. Where the conntrack match is
// missing, TCP falls back to SYN packets and UDP to every outbound datagram,
// which the log says.
//
// Commands run through the given runner (by default the tool itself, without
// a shell). Not thread-safe: one owner installs and removes.
class FirewallRules {
public:
    using Runner = std::function<CommandResult(const std::vector<std::string>& argv)>;

    static constexpr const char* kOutputChain = "VARNEL_OUT";
    static constexpr const char* kInputChain = "VARNEL_IN";

    FirewallRules(FirewallRuleOptions options, Logger logger, Runner runner = runCommand);

    // Removes what an earlier run left, then adds the chains and jumps for
    // IPv4 and, where ip6tables works, IPv6. A missing IPv6 table is logged
    // and IPv4 goes on alone. On failure, whatever this call added is
    // removed again.
    std::optional<FirewallRuleError> install();

    // Removes every jump to our chains and the chains themselves, in both
    // families, whoever added them (a killed earlier run). True when nothing
    // of ours is left.
    bool removeLeftovers();

    // Removes everything install() added. True when nothing of ours is left.
    bool remove();

    bool coversIpv6() const { return ipv6Installed_; }
    // False when some family fell back to SYN / every-datagram matching.
    bool matchesNewFlowsByConntrack() const { return conntrackEverywhere_; }

private:
    struct Family {
        const char* name;  // "IPv4", "IPv6"
        std::string tool;  // empty when not found
    };

    CommandResult run(const Family& family, std::vector<std::string> arguments) const;
    bool isUsable(const Family& family) const;
    std::optional<FirewallRuleError> installFamily(const Family& family);
    bool removeFamily(const Family& family);
    std::vector<std::string> queueTarget() const;

    FirewallRuleOptions options_;
    Logger logger_;
    Runner runner_;
    Family ipv4_;
    Family ipv6_;
    bool ipv4Installed_ = false;
    bool ipv6Installed_ = false;
    bool conntrackEverywhere_ = true;
};

// The absolute path of `name` in PATH, /usr/sbin or /sbin, if executable.
std::optional<std::string> findFirewallTool(const std::string& name);

}  // namespace varnel::linux_platform
