#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/Clock.h"
#include "text/UnicodeText.h"

namespace varnel {

// Remembers, per application, the connections of the last 300 seconds (at
// most 1000) and says when an application connects unusually often: more
// than 100 connections to more than 50 different hosts within the window.
//
// Safe to call from several threads: `recordConnection` holds `lock` for
// its whole step.
class ConnectionTracker {
public:
    static constexpr double windowLength = 300;
    static constexpr std::size_t maxEntriesPerApplication = 1000;

    explicit ConnectionTracker(const Clock& clock);

    // Records one connection of `appIdentifier` to `host` (hosts compared as
    // exact, case-sensitive strings) and returns true when the application's
    // window now holds more than `maxUniqueHosts` distinct hosts and more
    // than `maxTotalConns` connections. Takes `lock`.
    bool recordConnection(std::string_view appIdentifier, std::string_view host);

    const std::int64_t maxUniqueHosts = 50;
    const std::int64_t maxTotalConns = 100;

private:
    friend class ConnectionTrackerPeer;

    bool recordConnectionLocked(std::string_view appIdentifier, std::string_view host);

    using HostCounts = std::unordered_map<std::string, std::size_t, TransparentStringHash, std::equal_to<>>;

    // Points into `hostCounts`: element addresses survive rehashing,
    // iterators do not.
    struct Entry {
        double date;
        HostCounts::value_type* host;
    };

    // One application's connections in the order they were recorded (oldest
    // first), with a count per distinct host so that neither the distinct-host
    // count nor pruning a stale front needs a pass over the whole window.
    struct Window {
        std::deque<Entry> connections;
        HostCounts hostCounts;
        // Whether the dates never decrease from front to back. Only a clock
        // set back breaks this; while it holds, every entry older than the
        // cut-off sits at the front.
        bool datesInOrder = true;

        void append(double date, std::string_view host);
        void release(HostCounts::value_type* host);
        void removeFront();
        void pruneConnections(double olderThan, const Clock& clock);
    };

    std::mutex lock;
    const Clock& clock_;
    std::unordered_map<std::string, Window, TransparentStringHash, std::equal_to<>> windows_;
};

}  // namespace varnel
