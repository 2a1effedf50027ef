/*
 * Keeps the keys in a list ordered by use and maps each key to its value and its list position. A
 * hit or an update moves the entry to the front, and eviction takes from the back.
 */
#include "provider/SigningIdentifierCache.h"

namespace varnel {

SigningIdentifierCache::SigningIdentifierCache(std::size_t countLimit) : countLimit_(countLimit) {}

std::optional<std::string> SigningIdentifierCache::object(std::string_view key)
{
    std::lock_guard guard(mutex_);
    auto it = slots_.find(key);
    if (it == slots_.end()) {
        return std::nullopt;
    }
    // splice moves the node without invalidating list iterators, so every stored position stays
    // valid.
    order_.splice(order_.begin(), order_, it->second.position);
    return it->second.value;
}

void SigningIdentifierCache::setObject(std::string_view key, std::string value)
{
    std::lock_guard guard(mutex_);
    auto it = slots_.find(key);
    if (it != slots_.end()) {
        it->second.value = std::move(value);
        order_.splice(order_.begin(), order_, it->second.position);
        return;
    }
    if (countLimit_ == 0) {
        return;
    }
    // Room is made before inserting, so the count never exceeds the limit.
    while (slots_.size() >= countLimit_) {
        slots_.erase(slots_.find(std::string_view(order_.back())));
        order_.pop_back();
    }
    order_.emplace_front(key);
    slots_.emplace(std::string(key), Slot{std::move(value), order_.begin()});
}

std::size_t SigningIdentifierCache::count() const
{
    std::lock_guard guard(mutex_);
    return slots_.size();
}

}  // namespace varnel
