#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/FlowDescription.h"

namespace varnel::linux_platform {

// One process incarnation: a pid alone can be reused by a later process, the
// pid with its start time cannot. Travels through the pipeline as the flow's
// audit token, 16 bytes, little-endian:
//   bytes 0-3   pid
//   bytes 4-11  start time in clock ticks since boot (field 22 of /proc/PID/stat)
//   bytes 12-15 real uid
struct LinuxAuditToken {
    static constexpr std::size_t kSize = 16;

    std::uint32_t pid = 0;
    std::uint64_t startTime = 0;
    std::uint32_t uid = 0;

    AuditToken encode() const;
    // Nothing unless the bytes are exactly kSize long.
    static std::optional<LinuxAuditToken> decode(std::span<const std::uint8_t> bytes);

    friend bool operator==(const LinuxAuditToken&, const LinuxAuditToken&) = default;
};

}  // namespace varnel::linux_platform
