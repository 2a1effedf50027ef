#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/CodeIdentity.h"
#include "platform/linux/attribution/LinuxAuditToken.h"

namespace varnel::linux_platform {

// Names the code behind a Linux audit token: the Flatpak application ID when
// the process runs in a Flatpak sandbox, else the absolute path of its
// executable. A token whose process has gone, or whose pid now belongs to a
// process with another start time, names nothing.
//
// A process that connects once and exits (curl, a cron job) is usually gone
// by the time the pipeline asks. Call prime() while its first packet still
// waits for its verdict: the identifier is read then and remembered, keyed by
// pid and start time, and copySigningIdentifier() answers from what was
// remembered before looking at /proc. All members are safe to call from
// several threads at once.
class LinuxCodeIdentityService final : public CodeIdentityService {
public:
    struct Options {
        std::filesystem::path procRoot = "/proc";
        // Processes remembered by prime(); the oldest is forgotten first.
        std::size_t primedCapacity = 4096;
    };

    LinuxCodeIdentityService();
    explicit LinuxCodeIdentityService(Options options);

    // Reads and remembers the identifier of the token's process unless it is
    // already remembered; for a known process this is one hash look-up.
    void prime(const LinuxAuditToken& token);

    std::optional<std::string> copySigningIdentifier(std::span<const std::uint8_t> token) override;

    // The same, for a decoded token.
    std::optional<std::string> signingIdentifier(const LinuxAuditToken& token);

private:
    struct Incarnation {
        std::uint32_t pid = 0;
        std::uint64_t startTime = 0;
        friend bool operator==(const Incarnation&, const Incarnation&) = default;
    };
    struct IncarnationHash {
        std::size_t operator()(const Incarnation& key) const noexcept
        {
            return std::hash<std::uint64_t>()(key.startTime * 0x9E3779B97F4A7C15ull ^ key.pid);
        }
    };
    // What reading /proc told about one incarnation. `known` is false when the
    // process has gone or the pid belongs to another incarnation now.
    struct Reading {
        bool known = false;
        std::optional<std::string> identifier;
    };

    Reading read(const LinuxAuditToken& token) const;
    std::optional<std::optional<std::string>> remembered(const Incarnation& key) const;

    Options options_;
    mutable std::mutex mutex_;
    std::unordered_map<Incarnation, std::optional<std::string>, IncarnationHash> primed_;
    std::deque<Incarnation> primedOrder_;
};

}  // namespace varnel::linux_platform
