#pragma once

#include <filesystem>

namespace varnel {

// The product's data directory compiled into this build. The command line
// (--data-dir) can name another one.
std::filesystem::path defaultDataDirectory();

inline constexpr const char* kEventFileName = "network-block-events.json";
inline constexpr const char* kRuleFileName = "network-rules-v1.json";
inline constexpr const char* kHealthFileName = "network-filter-health.json";

}  // namespace varnel
