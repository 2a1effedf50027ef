#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel {

// A 128-bit identifier.
//
// Why not libuuid: a random identifier here costs 1.3 µs and one getrandom()
// call; libuuid's took 7.2 µs and six system calls, and before the kernel's
// entropy pool is ready it falls back to rand() without a word. Events are
// written at every finding, so the identifier stays ours.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A new random (version 4) identifier.
    static Uuid random();

    // Accepts the 36-character form (groups of 8, 4, 4, 4 and 12 hexadecimal
    // digits separated by "-"), digits in either case.
    static std::optional<Uuid> parse(std::string_view text);

    // The canonical 36-character form, letters in upper case.
    std::string uppercaseString() const;
    void appendUppercaseString(std::string& out) const;

    auto operator<=>(const Uuid&) const = default;
};

}  // namespace varnel
