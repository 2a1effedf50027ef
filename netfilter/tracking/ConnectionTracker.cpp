/*
 * Keeps a sliding window of recent connections for each application and reports bursts to many
 * distinct hosts. recordConnection takes the lock and hands over to recordConnectionLocked, which
 * finds or creates the application's Window, prunes it against the clock, appends the new
 * connection and caps its length. Each entry points at its host's count in hostCounts, and release
 * erases a host when its count reaches zero, so hostCounts.size() is the number of distinct hosts
 * in the window.
 */
#include "tracking/ConnectionTracker.h"

namespace varnel {

ConnectionTracker::ConnectionTracker(const Clock& clock) : clock_(clock) {}

void ConnectionTracker::Window::append(double date, std::string_view host)
{
    auto it = hostCounts.find(host);
    if (it == hostCounts.end()) {
        it = hostCounts.emplace(std::string(host), 0).first;
    }
    ++it->second;
    // A date earlier than the last one means the clock went back; the flag then makes
    // pruneConnections scan the whole deque.
    if (!connections.empty() && date < connections.back().date) {
        datesInOrder = false;
    }
    connections.push_back(Entry{date, &*it});
}

void ConnectionTracker::Window::release(HostCounts::value_type* host)
{
    if (--host->second == 0) {
        // The lookup uses a view of the element's own key, so no string copy is made before the
        // element is erased.
        hostCounts.erase(hostCounts.find(std::string_view(host->first)));
    }
}

void ConnectionTracker::Window::removeFront()
{
    auto* host = connections.front().host;
    connections.pop_front();
    release(host);
}

void ConnectionTracker::Window::pruneConnections(double olderThan, const Clock& clock)
{
    const double cutoff = clock.now() - olderThan;
    if (datesInOrder) {
        while (!connections.empty() && connections.front().date < cutoff) {
            removeFront();
        }
    } else {
        // A clock set back left dates out of order: look at every entry.
        std::deque<Entry> kept;
        bool inOrder = true;
        for (const auto& entry : connections) {
            if (entry.date < cutoff) {
                release(entry.host);
                continue;
            }
            if (!kept.empty() && entry.date < kept.back().date) {
                inOrder = false;
            }
            kept.push_back(entry);
        }
        connections = std::move(kept);
        datesInOrder = inOrder;
    }
    // After pruning by age, the oldest-recorded entries are dropped until at most 1000 remain.
    while (connections.size() > maxEntriesPerApplication) {
        removeFront();
    }
}

bool ConnectionTracker::recordConnection(std::string_view appIdentifier, std::string_view host)
{
    std::lock_guard guard(lock);
    return recordConnectionLocked(appIdentifier, host);
}

bool ConnectionTracker::recordConnectionLocked(std::string_view appIdentifier, std::string_view host)
{
    auto it = windows_.find(appIdentifier);
    if (it == windows_.end()) {
        it = windows_.emplace(std::string(appIdentifier), Window{}).first;
    }
    Window& window = it->second;
    window.pruneConnections(windowLength, clock_);
    window.append(clock_.now(), host);
    while (window.connections.size() > maxEntriesPerApplication) {
        window.removeFront();
    }
    const auto uniqueHosts = static_cast<std::int64_t>(window.hostCounts.size());
    const auto totalConnections = static_cast<std::int64_t>(window.connections.size());
    // Both limits must be exceeded: 120 connections to 40 hosts, or 60 connections to 60 hosts,
    // both return false.
    return uniqueHosts > maxUniqueHosts && totalConnections > maxTotalConns;
}

}  // namespace varnel
