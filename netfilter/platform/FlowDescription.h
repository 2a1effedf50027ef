#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varnel {

// A remote endpoint given as host text (a name or an address) and a port.
struct HostPortEndpoint {
    std::string host;
    std::uint16_t port = 0;
};

// Any endpoint that is not host-and-port (a Unix socket path, say). The
// pipeline treats it as "no usable endpoint".
struct OtherEndpoint {};

using RemoteEndpoint = std::variant<HostPortEndpoint, OtherEndpoint>;

// Bytes that name one process incarnation (on Linux: pid, start time, uid).
using AuditToken = std::vector<std::uint8_t>;

// What the capture layer knows about one new flow.
struct FlowDescription {
    bool isSocketFlow = true;
    std::optional<std::string> remoteHostname;
    std::optional<RemoteEndpoint> remoteEndpoint;
    std::optional<AuditToken> sourceAppAuditToken;
};

// The filter observes only: allow is the one verdict it ever returns.
enum class FlowVerdict { allow };

}  // namespace varnel
