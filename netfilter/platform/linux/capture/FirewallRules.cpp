/*
 * Installs and removes iptables-legacy and ip6tables-legacy rules that send new outgoing TCP and
 * UDP flows to netfilter queues and, optionally, incoming DNS answers to an NFLOG group. Each
 * family has its own tool path and a flag for whether its rules are in place. Every command goes
 * through the injected runner with the xtables lock wait prepended. install() first removes chains
 * left from an earlier run, builds IPv4 and then IPv6, and undoes what it built when a step fails.
 * remove() tears down only the families marked installed and keeps a family marked when its
 * removal fails.
 */
#include "platform/linux/capture/FirewallRules.h"

#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace varnel::linux_platform {

namespace {

// More jumps than this to one chain means something keeps adding them; stop
// rather than loop forever.
constexpr int kMaximumJumpsRemoved = 256;

// Gives the whole text when it has no newline, and an empty string for empty output.
std::string firstLine(const std::string& text)
{
    auto end = text.find('\n');
    return text.substr(0, end);
}

}  // namespace

std::optional<std::string> findFirewallTool(const std::string& name)
{
    std::vector<std::string> directories;
    // Only absolute PATH entries count; empty entries between colons are skipped the same way.
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            auto directory = rest.substr(0, colon);
            // Relative PATH entries would make the tool depend on the working directory.
            if (directory.starts_with('/')) {
                directories.emplace_back(directory);
            }
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    // Searched after PATH even if PATH already lists them; the first executable candidate wins.
    directories.emplace_back("/usr/sbin");
    directories.emplace_back("/sbin");
    for (const auto& directory : directories) {
        std::string candidate = directory + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

FirewallRules::FirewallRules(FirewallRuleOptions options, Logger logger, Runner runner)
    : options_(std::move(options)), logger_(std::move(logger)), runner_(std::move(runner))
{
    ipv4_.name = "IPv4";
    ipv6_.name = "IPv6";
    // An empty tool path makes isUsable() reject the family.
    ipv4_.tool =
        !options_.iptablesPath.empty() ? options_.iptablesPath : findFirewallTool("iptables-legacy").value_or("");
    ipv6_.tool =
        !options_.ip6tablesPath.empty() ? options_.ip6tablesPath : findFirewallTool("ip6tables-legacy").value_or("");
}

CommandResult FirewallRules::run(const Family& family, std::vector<std::string> arguments) const
{
    // -w makes the tool wait up to that many seconds for the xtables lock instead of failing at
    // once.
    std::vector<std::string> argv{family.tool, "-w", std::to_string(options_.lockWaitSeconds)};
    argv.insert(argv.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    return runner_(argv);
}

bool FirewallRules::isUsable(const Family& family) const
{
    // Listing the OUTPUT chain shows both that the tool runs and that it can read the filter
    // table.
    return !family.tool.empty() && run(family, {"-S", "OUTPUT"}).exitStatus == 0;
}

std::vector<std::string> FirewallRules::queueTarget() const
{
    std::vector<std::string> target{"-j", "NFQUEUE"};
    if (options_.queueCount == 1) {
        target.insert(target.end(), {"--queue-num", std::to_string(options_.firstQueue)});
    } else {
        // A firstQueue of 4 with a queueCount of 3 gives --queue-balance 4:6.
        unsigned last = unsigned{options_.firstQueue} + options_.queueCount - 1;
        target.insert(target.end(),
                      {"--queue-balance", std::to_string(options_.firstQueue) + ":" + std::to_string(last)});
    }
    // With --queue-bypass, packets pass instead of being dropped while no program listens on the
    // queue.
    target.emplace_back("--queue-bypass");
    return target;
}

std::optional<FirewallRuleError> FirewallRules::install()
{
    // A count of 0 names no queue; a firstQueue of 65534 with a queueCount of 3 ends at 65536 and
    // is refused.
    if (options_.queueCount == 0 || unsigned{options_.firstQueue} + options_.queueCount - 1 > 65535) {
        return FirewallRuleError{FirewallRuleFailure::invalidQueueRange, "the queue numbers do not fit in 0-65535"};
    }
    if (!isUsable(ipv4_)) {
        return FirewallRuleError{
            FirewallRuleFailure::toolMissing,
            ipv4_.tool.empty() ? "iptables-legacy not found" : "iptables-legacy cannot list the filter table"};
    }
    // Clears chains left from an earlier run, since -N fails on a chain that already exists.
    removeLeftovers();
    // Starts true; installFamily clears it when a family lacks the conntrack match.
    conntrackEverywhere_ = true;
    if (auto error = installFamily(ipv4_)) {
        removeFamily(ipv4_);
        return error;
    }
    ipv4Installed_ = true;

    // Missing IPv6 support is logged and tolerated: install succeeds with IPv4 rules only.
    if (!isUsable(ipv6_)) {
        logger_.error(
            "FirewallRules: IPv6 rules unavailable (%s); only IPv4 flows are captured",
            {LogArgument::publicString(ipv6_.tool.empty() ? "ip6tables-legacy not found"
                                                          : "ip6tables-legacy cannot list the filter table")});
        return std::nullopt;
    }
    if (auto error = installFamily(ipv6_)) {
        removeFamily(ipv6_);
        // ipv6Installed_ is still false here, so remove() takes down only the IPv4 rules.
        remove();
        return error;
    }
    ipv6Installed_ = true;
    return std::nullopt;
}

std::optional<FirewallRuleError> FirewallRules::installFamily(const Family& family)
{
    auto failed = [&](const CommandResult& result) {
        return FirewallRuleError{FirewallRuleFailure::commandFailed,
                                 std::string(family.name) + ": " + firstLine(result.output)};
    };
    auto result = run(family, {"-N", kOutputChain});
    if (result.exitStatus != 0) {
        return failed(result);
    }
    for (const char* protocol : {"tcp", "udp"}) {
        std::vector<std::string> rule{"-A", kOutputChain, "-p", protocol, "-m", "conntrack", "--ctstate", "NEW"};
        auto target = queueTarget();
        rule.insert(rule.end(), target.begin(), target.end());
        result = run(family, rule);
        if (result.exitStatus == 0) {
            continue;
        }
        // Without the conntrack match, a TCP flow starts with its SYN; a UDP
        // flow has no such mark, so every datagram is queued.
        conntrackEverywhere_ = false;
        logger_.error("FirewallRules: %s conntrack match unavailable; queueing %s",
                      {LogArgument::publicString(family.name),
                       LogArgument::publicString(std::string_view(protocol) == "tcp" ? "TCP SYN packets"
                                                                                     : "every UDP datagram")});
        rule = {"-A", kOutputChain, "-p", protocol};
        if (std::string_view(protocol) == "tcp") {
            rule.emplace_back("--syn");
        }
        rule.insert(rule.end(), target.begin(), target.end());
        result = run(family, rule);
        if (result.exitStatus != 0) {
            return failed(result);
        }
    }
    // The jump goes first in INPUT, so UDP replies from port 53 reach the NFLOG rule before any
    // existing rule can accept them.
    if (options_.dnsAnswerLogGroup) {
        for (const auto& arguments :
             std::vector<std::vector<std::string>>{{"-N", kInputChain},
                                                   {"-A", kInputChain, "-p", "udp", "--sport", "53", "-j", "NFLOG",
                                                    "--nflog-group", std::to_string(*options_.dnsAnswerLogGroup)},
                                                   {"-I", "INPUT", "1", "-j", kInputChain}}) {
            result = run(family, arguments);
            if (result.exitStatus != 0) {
                return failed(result);
            }
        }
    }
    // The jump goes in last, so no packet meets a half-built chain.
    result = run(family, {"-I", "OUTPUT", "1", "-j", kOutputChain});
    if (result.exitStatus != 0) {
        return failed(result);
    }
    return std::nullopt;
}

bool FirewallRules::removeFamily(const Family& family)
{
    bool clean = true;
    for (auto [parent, chain] : {std::pair{"OUTPUT", kOutputChain}, std::pair{"INPUT", kInputChain}}) {
        if (run(family, {"-S", chain}).exitStatus != 0) {
            continue;  // no such chain, hence no jump to it either
        }
        int removed = 0;
        // Each -D removes one jump, so the loop repeats until none is left or the cap is reached.
        while (removed < kMaximumJumpsRemoved && run(family, {"-D", parent, "-j", chain}).exitStatus == 0) {
            ++removed;
        }
        if (run(family, {"-F", chain}).exitStatus != 0 || run(family, {"-X", chain}).exitStatus != 0) {
            // -X fails while any jump (perhaps from a chain not our own) remains.
            logger_.error("FirewallRules: could not remove the %s chain %s",
                          {LogArgument::publicString(family.name), LogArgument::publicString(chain)});
            clean = false;
        }
    }
    return clean;
}

bool FirewallRules::removeLeftovers()
{
    bool clean = true;
    for (const Family* family : {&ipv4_, &ipv6_}) {
        // A family whose tool cannot run has nothing this object could remove.
        if (isUsable(*family)) {
            clean = removeFamily(*family) && clean;
        }
    }
    return clean;
}

bool FirewallRules::remove()
{
    bool clean = true;
    if (ipv4Installed_) {
        clean = removeFamily(ipv4_) && clean;
        // The flag stays set when removal fails, so a later remove() tries again.
        ipv4Installed_ = !clean;
    }
    if (ipv6Installed_) {
        // Kept apart from clean so that an IPv4 failure does not leave IPv6 marked installed.
        bool ipv6Clean = removeFamily(ipv6_);
        ipv6Installed_ = !ipv6Clean;
        clean = ipv6Clean && clean;
    }
    return clean;
}

}  // namespace varnel::linux_platform
