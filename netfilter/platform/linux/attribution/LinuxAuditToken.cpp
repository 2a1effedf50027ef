/*
 * Converts a LinuxAuditToken to and from its 16-byte little-endian form through two byte-order
 * helpers, each writing or reading one integer at a fixed offset.
 */
#include "platform/linux/attribution/LinuxAuditToken.h"

namespace varnel::linux_platform {

namespace {

template <typename Integer>
void putLittleEndian(AuditToken& bytes, std::size_t offset, Integer value)
{
    for (std::size_t i = 0; i < sizeof(Integer); ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <typename Integer>
Integer getLittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    Integer value = 0;
    for (std::size_t i = 0; i < sizeof(Integer); ++i)
        value |= static_cast<Integer>(bytes[offset + i]) << (8 * i);
    return value;
}

}  // namespace

AuditToken LinuxAuditToken::encode() const
{
    AuditToken bytes(kSize);
    putLittleEndian(bytes, 0, pid);
    putLittleEndian(bytes, 4, startTime);
    putLittleEndian(bytes, 12, uid);
    return bytes;
}

std::optional<LinuxAuditToken> LinuxAuditToken::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != kSize)
        return std::nullopt;
    return LinuxAuditToken{
        .pid = getLittleEndian<std::uint32_t>(bytes, 0),
        .startTime = getLittleEndian<std::uint64_t>(bytes, 4),
        .uid = getLittleEndian<std::uint32_t>(bytes, 12),
    };
}

}  // namespace varnel::linux_platform
