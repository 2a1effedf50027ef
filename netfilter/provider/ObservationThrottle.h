#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace varnel {

// Lets one finding of a kind per application through every 300 seconds. Keys
// are "application|finding code". Safe to call from several threads: each
// call holds `observationLock` for its whole step and nothing else.
class ObservationThrottle {
public:
    static constexpr double observationInterval = 300;
    static constexpr std::size_t observationPruneThreshold = 1025;
    static constexpr double observationRetention = 600;

    // True when `key` was not let through within the interval before `now`
    // (a key dated after `now` by a clock set back counts as recent); the key
    // is then dated `now`. Once the map reaches the prune threshold, keys
    // older than the retention are dropped.
    bool shouldRecordObservation(const std::string& key, double now);

    // How many keys are remembered.
    std::size_t size() const;

private:
    mutable std::mutex observationLock;
    std::unordered_map<std::string, double> observationTimestamps;
};

}  // namespace varnel
