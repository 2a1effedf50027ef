#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "text/UnicodeText.h"

namespace varnel {

// A thread-safe cache from audit-token bytes to a signing identifier, holding
// at most `countLimit` entries; when full, the entry used longest ago goes.
class SigningIdentifierCache {
public:
    explicit SigningIdentifierCache(std::size_t countLimit);

    std::optional<std::string> object(std::string_view key);
    void setObject(std::string_view key, std::string value);
    std::size_t count() const;

private:
    using Order = std::list<std::string>;  // keys, most recently used first

    struct Slot {
        std::string value;
        Order::iterator position;
    };

    const std::size_t countLimit_;
    mutable std::mutex mutex_;
    Order order_;
    std::unordered_map<std::string, Slot, TransparentStringHash, std::equal_to<>> slots_;
};

}  // namespace varnel
