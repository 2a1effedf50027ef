#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace varnel::linux_platform {

// An address of a FlowTuple as text: a dotted quad for AF_INET (the first four
// bytes), the RFC 5952 form for AF_INET6; empty for any other family.
std::string addressText(std::uint8_t family, const std::array<std::uint8_t, 16>& address);

}  // namespace varnel::linux_platform
