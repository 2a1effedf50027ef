#include "events/Uuid.h"

#include <cstdio>
#include <random>

namespace varnel {

Uuid Uuid::random()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    Uuid id;
    for (auto& b : id.bytes) b = static_cast<std::uint8_t>(generator());
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view) { return std::nullopt; }

std::string Uuid::uppercaseString() const
{
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace varnel
