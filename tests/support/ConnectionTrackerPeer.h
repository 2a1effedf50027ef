#pragma once

#include <cstddef>
#include <mutex>
#include <string_view>

#include "tracking/ConnectionTracker.h"

namespace varnel {

// Reads a tracker's window sizes, which the tracker keeps to itself.
class ConnectionTrackerPeer {
public:
    // Number of entries in the application's window (0 without a window).
    static std::size_t connectionCount(ConnectionTracker& tracker, std::string_view appIdentifier)
    {
        std::lock_guard guard(tracker.lock);
        auto it = tracker.windows_.find(appIdentifier);
        return it == tracker.windows_.end() ? 0 : it->second.connections.size();
    }
};

}  // namespace varnel
