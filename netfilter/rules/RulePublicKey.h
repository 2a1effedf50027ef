#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace varnel {

// The Ed25519 public key (32 raw bytes) that verifies rule files, set when the
// filter is built (CMake cache variable VARNEL_RULE_PUBLIC_KEY, 64 hex digits).
// Empty when the build names no key: then no rule file is ever accepted.
std::span<const unsigned char> rulePublicKey();

// 64 hex digits (either case, nothing else) as 32 bytes.
std::optional<std::array<unsigned char, 32>> parsePublicKeyHex(std::string_view hex);

}  // namespace varnel
