// Process entry of the network filter.
//
//   varnel-netfilter replay [--data-dir DIR] [--configuration FILE]
//                           [--start SECONDS_SINCE_1970] [--rule-public-key HEX]
//                           [--log-private-data] FILE
//   varnel-netfilter explain [--data-dir DIR] HOST...

#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/DataDirectory.h"
#include "platform/FileIO.h"
#include "platform/Logger.h"
#include "platform/replay/ReplayCommand.h"
#include "provider/ExplainHost.h"
#include "rules/NetworkBlocklist.h"
#include "rules/RulePublicKey.h"
#include "scam/ScamGuardian.h"

namespace {

using namespace varnel;

constexpr const char* usage =
    "usage: varnel-netfilter replay [--data-dir DIR] [--configuration FILE]\n"
    "                               [--start SECONDS_SINCE_1970] [--rule-public-key HEX]\n"
    "                               [--log-private-data] FILE\n"
    "       varnel-netfilter explain [--data-dir DIR] HOST...\n";

// Reports a command-line mistake on standard error together with the usage text, and returns 2,
// the exit status used for every argument error in this file.
int usageError(const std::string& message)
{
    std::cerr << "varnel-netfilter: " << message << "\n" << usage;
    return 2;
}

// Accepts only text that from_chars consumes entirely as a finite double: "12.5" gives 12.5, while
// "12s", "+5", "inf" and "nan" give nothing.
std::optional<double> parseSeconds(std::string_view text)
{
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Reads the whole file and parses it without exceptions. An unreadable file, or anything but a
// JSON object, prints its own message and yields nothing, which the caller turns into exit status
// 2.
std::optional<std::shared_ptr<const VendorConfiguration>> readConfiguration(const std::string& path)
{
    auto read = readWholeFile(path);
    if (!read.bytes) {
        std::cerr << "varnel-netfilter: cannot read configuration " << path << "\n";
        return std::nullopt;
    }
    // The parser would stop at a NUL byte outside a string and ignore the
    // rest; no JSON text holds one.
    auto parsed = read.bytes->find('\0') == std::string::npos ? nlohmann::json::parse(*read.bytes, nullptr, false)
                                                               : nlohmann::json(nlohmann::json::value_t::discarded);
    if (parsed.is_discarded() || !parsed.is_object()) {
        std::cerr << "varnel-netfilter: configuration " << path << " is not a JSON object\n";
        return std::nullopt;
    }
    return std::make_shared<const VendorConfiguration>(std::move(parsed));
}

// Reads the replay options in one left-to-right pass, so a repeated option overrides the earlier
// one. Each option's value is the next argument, whatever that argument looks like.
int replayCommand(const std::vector<std::string>& arguments)
{
    ReplayOptions options;
    // These defaults stay unless the options below replace them: the compiled-in data directory
    // and the current wall-clock time.
    options.dataDirectory = defaultDataDirectory();
    options.startTime = SystemClock().now();
    std::optional<std::string> flowFile;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Takes the next argument as this option's value and moves i past it, or yields nothing at
        // the end of the list.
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
            auto hex = value();
            auto key = hex ? parsePublicKeyHex(*hex) : std::nullopt;
            if (!key) {
                return usageError("--rule-public-key needs 64 hexadecimal digits");
            }
            // The parsed key's bytes are copied into the vector that the replay options keep.
            options.rulePublicKey = std::vector<unsigned char>(key->begin(), key->end());
        } else if (argument == "--log-private-data") {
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
    // Set before runReplay, so that process-wide objects which read the data directory see the
    // chosen one.
    setProcessDataDirectory(options.dataDirectory);
    return runReplay(options, std::cout, std::cerr);
}

// Takes hosts and --data-dir in any order. --data-dir takes effect at once, so only its last use
// counts, and "--" makes every later argument a host.
int explainCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> hosts;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--data-dir") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                return usageError("--data-dir needs a directory");
            }
            setProcessDataDirectory(arguments[++i]);
        } else if (arguments[i] == "--") {
            hosts.insert(hosts.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        } else {
            hosts.push_back(arguments[i]);
        }
    }
    if (hosts.empty()) {
        return usageError("explain needs at least one host");
    }
    // Loads the data directory's rule file once, as the filter does at start.
    NetworkBlocklist& blocklist = NetworkBlocklist::shared();
    // Each host is explained with the same guardian and the shared blocklist, one result line per
    // host, and the exit status is 0 whatever the results are.
    const ScamGuardian guardian;
    for (const auto& host : hosts) {
        std::cout << explainHost(host, guardian, &blocklist) << "\n";
    }
    return 0;
}

}  // namespace

// Dispatches on the first argument and passes the rest to the chosen command. With no arguments it
// prints usage to standard error with status 2, while help prints it to standard output with
// status 0.
int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::cerr << usage;
        return 2;
    }
    const std::string command = arguments.front();
    arguments.erase(arguments.begin());
    if (command == "replay") {
        return replayCommand(arguments);
    }
    if (command == "explain") {
        return explainCommand(arguments);
    }
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usage;
        return 0;
    }
    return usageError("unknown command " + command);
}
