/*
 * Implements the per-key time gate, with each call holding the one lock throughout.
 */
#include "provider/ObservationThrottle.h"

namespace varnel {

bool ObservationThrottle::shouldRecordObservation(const std::string& key, double now)
{
    std::lock_guard guard(observationLock);
    auto it = observationTimestamps.find(key);
    // A key dated 100: a call at 350 gives 250 < 300 and is refused, while a call at 400 gives
    // 300, passes and redates the key to 400.
    if (it != observationTimestamps.end() && now - it->second < observationInterval) {
        return false;
    }
    observationTimestamps[key] = now;
    if (observationTimestamps.size() >= observationPruneThreshold) {
        std::erase_if(observationTimestamps,
                      [now](const auto& entry) { return !(now - entry.second < observationRetention); });
    }
    return true;
}

std::size_t ObservationThrottle::size() const
{
    std::lock_guard guard(observationLock);
    return observationTimestamps.size();
}

}  // namespace varnel
