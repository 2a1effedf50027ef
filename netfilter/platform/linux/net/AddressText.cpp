#include "platform/linux/net/AddressText.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace varnel::linux_platform {

std::string addressText(std::uint8_t family, const std::array<std::uint8_t, 16>& address)
{
    // Dotted quads are written by hand: inet_ntop goes through sprintf, which
    // costs more than the rest of a flow's bookkeeping.
    if (family == AF_INET) {
        std::string text;
        text.reserve(15);
        for (std::size_t i = 0; i < 4; ++i) {
            if (i != 0) {
                text.push_back('.');
            }
            const unsigned octet = address[i];
            if (octet >= 100) {
                text.push_back(static_cast<char>('0' + octet / 100));
            }
            if (octet >= 10) {
                text.push_back(static_cast<char>('0' + octet / 10 % 10));
            }
            text.push_back(static_cast<char>('0' + octet % 10));
        }
        return text;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (family != AF_INET6 || ::inet_ntop(AF_INET6, address.data(), text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

}  // namespace varnel::linux_platform
