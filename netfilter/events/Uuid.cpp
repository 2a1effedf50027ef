/*
 * Generates, parses and formats 128-bit identifiers. random fills 16 bytes from the kernel and
 * then stamps in the version and variant bits. parse reads the hyphenated 36-character text back
 * into bytes, and appendUppercaseString writes bytes out in that same layout.
 */
#include "events/Uuid.h"

#include "text/Hex.h"

#include <cerrno>
#include <random>
#include <sys/random.h>

namespace varnel {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Offsets of the "-" separators in the 36-character form.
constexpr bool isSeparatorPosition(std::size_t i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

void fillRandom(std::array<std::uint8_t, 16>& bytes)
{
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may return fewer bytes than asked, so the loop resumes at the unfilled tail.
        // EINTR retries, and any other error stops the loop and leads to the fallback below.
        ssize_t count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    if (filled == bytes.size()) {
        return;
    }
    // getrandom is missing only on kernels older than 3.17; the identifiers
    // must still differ, so fall back to the library's entropy source.
    std::random_device device;
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(device());
    }
}

}  // namespace

Uuid Uuid::random()
{
    Uuid uuid;
    fillRandom(uuid.bytes);
    // Keeps the low nibble and forces the high nibble to 4, so 0xA7 becomes 0x47. Byte 8 keeps its
    // low six bits under a 10 prefix, so 0xFF becomes 0xBF.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid uuid;
    std::size_t byte = 0;
    // i moves 1 past a separator and 2 per byte. With exactly 36 characters, pairs never straddle
    // positions 8, 13, 18 or 23, so text[i + 1] stays in range and exactly 16 bytes are written.
    for (std::size_t i = 0; i < text.size();) {
        if (isSeparatorPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        int high = hexDigitValue(text[i]);
        int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        uuid.bytes[byte++] = static_cast<std::uint8_t>((high << 4) | low);
        i += 2;
    }
    return uuid;
}

std::string Uuid::uppercaseString() const
{
    std::string text;
    appendUppercaseString(text);
    return text;
}

void Uuid::appendUppercaseString(std::string& out) const
{
    char text[36];
    std::size_t length = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping. 32 digits plus 4
        // hyphens fill the 36-byte buffer exactly.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text[length++] = '-';
        }
        text[length++] = kUpperHex[bytes[i] >> 4];
        text[length++] = kUpperHex[bytes[i] & 0x0F];
    }
    out.append(text, sizeof text);
}

}  // namespace varnel
