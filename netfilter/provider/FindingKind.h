/*
 * Names the four kinds of finding and maps each one to the text and index the rest of the filter
 * uses for it. allFindingKinds lists them in declaration order, so iterating it visits indexes 0
 * to 3 in turn. code gives the identifier written into events and throttle keys, title gives the
 * heading shown to people, and indexOf gives the slot in four-element per-kind arrays.
 */
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace varnel {

// The four kinds of finding. The code becomes an event's `reason` and part of
// the throttle key; the title becomes its `reasonTitle`.
enum class FindingKind { knownThreat, scamGuardian, unusualPort, connectionRate };

inline constexpr std::array<FindingKind, 4> allFindingKinds{FindingKind::knownThreat, FindingKind::scamGuardian,
                                                            FindingKind::unusualPort, FindingKind::connectionRate};

constexpr std::string_view code(FindingKind kind)
{
    switch (kind) {
    case FindingKind::knownThreat: return "knownThreat";
    case FindingKind::scamGuardian: return "scamGuardian";
    case FindingKind::unusualPort: return "unusualPort";
    case FindingKind::connectionRate: return "connectionRate";
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

constexpr std::string_view title(FindingKind kind)
{
    switch (kind) {
    case FindingKind::knownThreat: return "Known dangerous destination";
    case FindingKind::scamGuardian: return "Possible phishing website";
    case FindingKind::unusualPort: return "Connection used an uncommon port";
    case FindingKind::connectionRate: return "Unusually frequent connections";
    }
    return {};
}

constexpr std::size_t indexOf(FindingKind kind)
{
    return static_cast<std::size_t>(kind);
}

}  // namespace varnel
