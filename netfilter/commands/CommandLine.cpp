// The command line of the network filter.
//
//   varnel-netfilter replay [--data-dir DIR] [--configuration FILE]
//                           [--start SECONDS_SINCE_1970] [--rule-public-key HEX]
//                           [--log-private-data] FILE
//   varnel-netfilter explain [--data-dir DIR] HOST...
//   varnel-netfilter events [--data-dir DIR] [--reason CODE]... [--app TEXT]
//                           [--since TIME] [--json] [--follow]
//   varnel-netfilter status [--data-dir DIR] [--json]
//   varnel-netfilter run [--data-dir DIR] [--configuration FILE] [--queue-num N]
//                        [--queues K] [--no-firewall-rules] [--log-private-data]

#include "commands/CommandLine.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/EventsCommand.h"
#include "commands/ExplainHost.h"
#include "commands/ReplayCommand.h"
#include "commands/RunCommand.h"
#include "commands/StatusCommand.h"
#include "platform/Clock.h"
#include "platform/DataDirectory.h"
#include "platform/FileIO.h"
#include "platform/Logger.h"
#include "rules/NetworkBlocklist.h"
#include "rules/RulePublicKey.h"
#include "scam/ScamGuardian.h"

namespace varnel {

namespace {

// Printed to standard error after every usage error and when no command is given. It goes to
// standard output for a help request.
constexpr const char* usage =
    "usage: varnel-netfilter replay [--data-dir DIR] [--configuration FILE]\n"
    "                               [--start SECONDS_SINCE_1970] [--rule-public-key HEX]\n"
    "                               [--log-private-data] FILE\n"
    "       varnel-netfilter explain [--data-dir DIR] HOST...\n"
    "       varnel-netfilter events [--data-dir DIR] [--reason CODE]... [--app TEXT]\n"
    "                               [--since TIME] [--json] [--follow]\n"
    "       varnel-netfilter status [--data-dir DIR] [--json]\n"
    "       varnel-netfilter run [--data-dir DIR] [--configuration FILE] [--queue-num N]\n"
    "                            [--queues K] [--no-firewall-rules] [--rule-public-key HEX]\n"
    "                            [--log-private-data]\n"
    "       varnel-netfilter --version\n";

// Printed only for run --help or -h, on standard output, with status 0.
constexpr const char* runHelp =
    "usage: varnel-netfilter run [options]\n"
    "\n"
    "Watches every new outbound TCP and UDP flow of this machine (IPv4 and IPv6)\n"
    "through NFQUEUE, lets each one through at once, and records what it finds in\n"
    "the event file. Runs until SIGTERM or SIGINT, then removes its firewall rules\n"
    "and prints a summary. Needs root (or CAP_NET_ADMIN, CAP_NET_RAW, CAP_BPF,\n"
    "CAP_PERFMON and CAP_SYS_PTRACE).\n"
    "\n"
    "  --data-dir DIR        where the event file, the health report and the rule\n"
    "                        file live (default: the compiled-in data directory)\n"
    "  --configuration FILE  the vendor configuration, followed as it is replaced\n"
    "                        (default: filter-configuration.json in DIR)\n"
    "  --queue-num N         the first NFQUEUE number (default 0); DNS answers are\n"
    "                        copied to NFLOG group N\n"
    "  --queues K            spread flows over queues N..N+K-1, one thread each\n"
    "                        (default 1)\n"
    "  --no-firewall-rules   bind the queues but install no iptables rule, for\n"
    "                        hosts whose firewall is managed elsewhere\n"
    "  --rule-public-key HEX verify the rule file with this Ed25519 public key (64\n"
    "                        hex digits) instead of the key built in, to try a\n"
    "                        rule file on live traffic before a build trusts it\n"
    "  --log-private-data    write host names and application identifiers to the\n"
    "                        log in the clear\n"
    "  --help                this text\n";

// Every usage error exits with status 2 and writes the message, followed by the full usage, to
// standard error.
int usageError(const std::string& message)
{
    std::cerr << "varnel-netfilter: " << message << "\n" << usage;
    return 2;
}

// from_chars must use up the whole text, so "12x" and "" fail while "1.5e9" passes; infinity and
// NaN are refused by the isfinite test.
std::optional<double> parseSeconds(std::string_view text)
{
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// On failure this prints its own message and returns nothing, so the caller returns 2 without the
// usage text.
std::optional<std::shared_ptr<const VendorConfiguration>> readConfiguration(const std::string& path)
{
    auto read = readWholeFile(path);
    if (!read.bytes) {
        std::cerr << "varnel-netfilter: cannot read configuration " << path << "\n";
        return std::nullopt;
    }
    auto parsed = parseVendorConfiguration(*read.bytes);
    if (!parsed) {
        std::cerr << "varnel-netfilter: configuration " << path << " is not a JSON object\n";
        return std::nullopt;
    }
    return std::make_shared<const VendorConfiguration>(std::move(*parsed));
}

// The value of --rule-public-key as raw bytes; nothing when it is missing or
// not 64 hex digits.
std::optional<std::vector<unsigned char>> rulePublicKeyOption(const std::optional<std::string>& hex)
{
    // A missing value and malformed hex both give nothing, so the caller reports both with one
    // message.
    auto key = hex ? parsePublicKeyHex(*hex) : std::nullopt;
    if (!key) {
        return std::nullopt;
    }
    return std::vector<unsigned char>(key->begin(), key->end());
}

int replayCommand(const std::vector<std::string>& arguments)
{
    ReplayOptions options;
    options.dataDirectory = defaultDataDirectory();
    // The start time defaults to the system clock's current time unless --start replaces it.
    options.startTime = SystemClock().now();
    std::optional<std::string> flowFile;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Each call takes the next argument by advancing i, so the loop skips that value. At the
        // end of the list it returns nothing and leaves i as it is.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) {
                return std::nullopt;
            }
            return arguments[++i];
        };
        if (argument == "--data-dir") {
            auto directory = value();
            if (!directory || directory->empty()) {
                return usageError("--data-dir needs a directory");
            }
            options.dataDirectory = *directory;
        } else if (argument == "--configuration") {
            auto path = value();
            if (!path) {
                return usageError("--configuration needs a file");
            }
            // The file is read as soon as the option is seen. A later --configuration replaces it,
            // and a failed read ends parsing with status 2.
            auto configuration = readConfiguration(*path);
            if (!configuration) {
                return 2;
            }
            options.initialConfiguration = *configuration;
        } else if (argument == "--start") {
            auto text = value();
            auto seconds = text ? parseSeconds(*text) : std::nullopt;
            if (!seconds) {
                return usageError("--start needs a number of seconds since 1970");
            }
            options.startTime = *seconds;
        } else if (argument == "--rule-public-key") {
            options.rulePublicKey = rulePublicKeyOption(value());
            if (!options.rulePublicKey) {
                return usageError("--rule-public-key needs 64 hexadecimal digits");
            }
        } else if (argument == "--log-private-data") {
            // This takes effect at once, for the whole process, even if a later argument turns out
            // to be a usage error.
            setLogPrivateData(true);
        } else if (argument == "--") {
            if (i + 1 < arguments.size() && !flowFile) {
                flowFile = arguments[++i];
            }
            if (i + 1 < arguments.size()) {
                return usageError("replay takes one flow file");
            }
        } else if (argument.starts_with("-") && argument != "-") {
            return usageError("unknown option " + argument);
        } else if (flowFile) {
            return usageError("replay takes one flow file");
        } else {
            flowFile = argument;
        }
    }
    if (!flowFile) {
        return usageError("replay needs a flow file");
    }
    options.flowFile = *flowFile;
    // The process data directory is set only once every argument has parsed, just before the
    // replay runs.
    setProcessDataDirectory(options.dataDirectory);
    return runReplay(options, std::cout, std::cerr);
}

int explainCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> hosts;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--data-dir") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                return usageError("--data-dir needs a directory");
            }
            // explain sets the data directory as soon as the option is seen, before the hosts are
            // checked.
            setProcessDataDirectory(arguments[++i]);
        } else if (arguments[i] == "--") {
            // Everything after "--" is a host, even if it starts with a dash.
            hosts.insert(hosts.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        } else {
            // Any other argument, including an unknown option, is taken as a host.
            hosts.push_back(arguments[i]);
        }
    }
    if (hosts.empty()) {
        return usageError("explain needs at least one host");
    }
    // Loads the data directory's rule file once, as the filter does at start.
    NetworkBlocklist& blocklist = NetworkBlocklist::shared();
    // One guardian, built from the shared suffix list, answers for every host.
    const ScamGuardian guardian(PublicSuffixList::shared());
    for (const auto& host : hosts) {
        // One explanation is printed per line, in argument order. The status is 0 whatever the
        // answers.
        std::cout << explainHost(host, guardian, &blocklist) << "\n";
    }
    return 0;
}

// The text must be only digits (from_chars refuses a sign) and lie between minimum and 65535:
// "70000" fails, and "0" fails when the minimum is 1.
std::optional<std::uint16_t> parseQueueNumber(std::string_view text, unsigned minimum)
{
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < minimum || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

int runCommand(const std::vector<std::string>& arguments)
{
    RunOptions options;
    options.dataDirectory = defaultDataDirectory();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) {
                return std::nullopt;
            }
            return arguments[++i];
        };
        // Help is printed and 0 returned as soon as the flag is seen, and later arguments are
        // ignored.
        if (argument == "--help" || argument == "-h") {
            std::cout << runHelp;
            return 0;
        } else if (argument == "--data-dir") {
            auto directory = value();
            if (!directory || directory->empty()) {
                return usageError("--data-dir needs a directory");
            }
            options.dataDirectory = *directory;
        } else if (argument == "--configuration") {
            auto path = value();
            if (!path || path->empty()) {
                return usageError("--configuration needs a file");
            }
            options.configurationFile = *path;
        } else if (argument == "--queue-num") {
            auto text = value();
            auto number = text ? parseQueueNumber(*text, 0) : std::nullopt;
            if (!number) {
                return usageError("--queue-num needs a queue number from 0 to 65535");
            }
            options.firstQueue = *number;
        } else if (argument == "--queues") {
            auto text = value();
            auto count = text ? parseQueueNumber(*text, 1) : std::nullopt;
            if (!count) {
                return usageError("--queues needs a number of queues from 1 to 65535");
            }
            options.queueCount = *count;
        } else if (argument == "--no-firewall-rules") {
            options.installFirewallRules = false;
        } else if (argument == "--rule-public-key") {
            options.rulePublicKey = rulePublicKeyOption(value());
            if (!options.rulePublicKey) {
                return usageError("--rule-public-key needs 64 hexadecimal digits");
            }
        } else if (argument == "--log-private-data") {
            setLogPrivateData(true);
        } else {
            // run takes no positional argument, so anything not listed above is an error.
            return usageError("run takes no argument " + argument);
        }
    }
    // The last queue must still be a valid number: --queue-num 65530 --queues 10 reaches 65539 and
    // is refused. The sum is done in unsigned, so it cannot wrap.
    if (options.firstQueue + static_cast<unsigned>(options.queueCount) - 1 > 65535) {
        return usageError("--queue-num and --queues go beyond queue 65535");
    }
    return runFilter(options, std::cout, std::cerr);
}

}  // namespace

int runCommandLine(int argc, char** argv)
{
    // argv[0] is the program name and is skipped.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::cerr << usage;
        return 2;
    }
    // The command is copied before the erase because the erase would invalidate a reference to the
    // front element.
    const std::string command = arguments.front();
    arguments.erase(arguments.begin());
    // replay and explain answer a help flag only when it comes right after the command, and they
    // print the general usage. run handles its own help, and events and status get every argument
    // passed on.
    if ((command == "replay" || command == "explain") && !arguments.empty() &&
        (arguments.front() == "--help" || arguments.front() == "-h")) {
        std::cout << usage;
        return 0;
    }
    if (command == "replay") {
        return replayCommand(arguments);
    }
    if (command == "explain") {
        return explainCommand(arguments);
    }
    if (command == "run") {
        return runCommand(arguments);
    }
    if (command == "events") {
        return eventsCommand(arguments);
    }
    if (command == "status") {
        return statusCommand(arguments);
    }
    if (command == "--version") {
        // The version is a compile-time constant.
        std::cout << "varnel-netfilter " << VARNEL_VERSION << "\n";
        return 0;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usage;
        return 0;
    }
    // Anything else as the first argument, including an unknown option, is a usage error with
    // status 2.
    return usageError("unknown command " + command);
}

}  // namespace varnel
