#pragma once

#include "platform/linux/net/FlowTuple.h"

#include <cstdint>
#include <optional>
#include <span>

namespace varnel::linux_platform {

// Reads the flow of one outbound packet as NFQUEUE hands it over: the bytes
// start at the IPv4 or IPv6 header and may stop anywhere after the transport
// header (the queue copies only the first bytes of each packet).
//
// IPv6 extension headers (hop-by-hop, routing, destination options, the first
// fragment, authentication) are walked within the captured bytes. Nothing is
// returned for anything that is not a whole IPv4/IPv6 header followed by the
// TCP or UDP ports: truncated copies, non-first fragments, ESP, other
// protocols, garbage. The result carries `networkNamespace` as given.
std::optional<FlowTuple> parseOutboundPacket(std::span<const std::uint8_t> packet, std::uint64_t networkNamespace);

}  // namespace varnel::linux_platform
