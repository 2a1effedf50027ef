/*
 * Lets tests read a suffix list's private exact, wildcard and exception rule sets: each static
 * function either looks up a rule in one set or returns that set's size, and none of them changes
 * the list.
 */
#pragma once

#include <cstddef>
#include <string_view>

#include "scam/PublicSuffixList.h"

namespace varnel {

// Looks into a suffix list's three rule sets, which the list keeps to itself.
class PublicSuffixListPeer {
public:
    static bool exactContains(const PublicSuffixList& list, std::string_view rule)
    {
        return list.exact_.contains(rule);
    }
    static bool wildcardContains(const PublicSuffixList& list, std::string_view rule)
    {
        return list.wildcard_.contains(rule);
    }
    static bool exceptionsContain(const PublicSuffixList& list, std::string_view rule)
    {
        return list.exceptions_.contains(rule);
    }
    static std::size_t exactCount(const PublicSuffixList& list) { return list.exact_.size(); }
    static std::size_t wildcardCount(const PublicSuffixList& list) { return list.wildcard_.size(); }
    static std::size_t exceptionCount(const PublicSuffixList& list) { return list.exceptions_.size(); }
};

}  // namespace varnel
