#pragma once

#include <filesystem>

namespace varnel {

// The product's data directory compiled into this build.
std::filesystem::path defaultDataDirectory();

// The data directory of this process: the compiled-in one unless the process
// entry chose another (--data-dir) before anything used it. Process-wide
// objects that read or write the data directory (the blocklist's rule file)
// take it from here.
std::filesystem::path processDataDirectory();
void setProcessDataDirectory(std::filesystem::path directory);

inline constexpr const char* kEventFileName = "network-block-events.json";
inline constexpr const char* kRuleFileName = "network-rules-v1.json";
inline constexpr const char* kHealthFileName = "network-filter-health.json";

}  // namespace varnel
