/*
 * Turns a raw DNS response into a DnsAnswer using c-ares. parse() checks the size, the response
 * bit and that there is a single question, then reads the question name. It then asks c-ares
 * separately for the A and the AAAA records reached from that name. Each family is capped at
 * kMaxAddressesPerFamily and passed through addUsable(), which drops loopback and unspecified
 * addresses. An answer that has a name but no remaining address yields nothing.
 */
#include "platform/linux/dns/DnsAnswerParser.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <ares.h>
#include <ares_dns.h>
#include <ares_nameser.h>

namespace varnel::linux_platform {

namespace {

// The largest message a UDP datagram can carry; c-ares takes lengths as int.
constexpr std::size_t kMaxMessageSize = 65535;

struct AresStringDeleter {
    void operator()(char* text) const { ares_free_string(text); }
};

std::optional<std::string> questionName(std::span<const std::uint8_t> message)
{
    char* expanded = nullptr;
    long encodedLength = 0;
    // The question begins right after the fixed header, at HFIXEDSZ. The whole message is passed
    // as well, so that compression pointers can be followed.
    const int status = ares_expand_name(message.data() + HFIXEDSZ, message.data(), static_cast<int>(message.size()),
                                        &expanded, &encodedLength);
    if (status != ARES_SUCCESS || expanded == nullptr) {
        return std::nullopt;
    }
    // Frees the c-ares string on every path below, including the empty-name return.
    const std::unique_ptr<char, AresStringDeleter> owned(expanded);
    std::string name(expanded);
    if (name.empty()) {
        return std::nullopt;  // the root: nobody connects to it by name
    }
    return name;
}

std::uint32_t ttlFromAres(int ttl)
{
    // A TTL with the top bit set is to be read as 0; c-ares hands it over as a
    // negative int.
    return ttl < 0 ? 0 : static_cast<std::uint32_t>(ttl);
}

void addUsable(std::vector<DnsAnswer::Address>& addresses, DnsAnswer::Address address)
{
    if (isLoopbackOrUnspecified(address.family, address.bytes)) {
        return;
    }
    addresses.push_back(address);
}

void collectIpv4(std::span<const std::uint8_t> message, std::vector<DnsAnswer::Address>& addresses)
{
    // count goes in as the capacity of records and comes back as the number c-ares filled in; the
    // min() below keeps the loop inside the array either way.
    ares_addrttl records[DnsAnswerParser::kMaxAddressesPerFamily];
    int count = DnsAnswerParser::kMaxAddressesPerFamily;
    // A failure here, for instance a response with only AAAA records, just adds no IPv4 address;
    // collectIpv6 still runs.
    if (ares_parse_a_reply(message.data(), static_cast<int>(message.size()), nullptr, records, &count) !=
        ARES_SUCCESS) {
        return;
    }
    for (int i = 0; i < std::min(count, DnsAnswerParser::kMaxAddressesPerFamily); ++i) {
        DnsAnswer::Address address;
        address.family = AF_INET;
        // ipaddr is an in_addr in network order, so the four bytes land in the order they appear
        // on the wire.
        std::memcpy(address.bytes.data(), &records[i].ipaddr, 4);
        address.ttlSeconds = ttlFromAres(records[i].ttl);
        addUsable(addresses, address);
    }
}

void collectIpv6(std::span<const std::uint8_t> message, std::vector<DnsAnswer::Address>& addresses)
{
    ares_addr6ttl records[DnsAnswerParser::kMaxAddressesPerFamily];
    int count = DnsAnswerParser::kMaxAddressesPerFamily;
    if (ares_parse_aaaa_reply(message.data(), static_cast<int>(message.size()), nullptr, records, &count) !=
        ARES_SUCCESS) {
        return;
    }
    for (int i = 0; i < std::min(count, DnsAnswerParser::kMaxAddressesPerFamily); ++i) {
        DnsAnswer::Address address;
        address.family = AF_INET6;
        std::memcpy(address.bytes.data(), &records[i].ip6addr, 16);
        address.ttlSeconds = ttlFromAres(records[i].ttl);
        addUsable(addresses, address);
    }
}

}  // namespace

bool isLoopbackOrUnspecified(std::uint8_t family, const std::array<std::uint8_t, 16>& bytes)
{
    const auto ipv4Unusable = [](const std::uint8_t* v4) {
        const bool unspecified = v4[0] == 0 && v4[1] == 0 && v4[2] == 0 && v4[3] == 0;
        return unspecified || v4[0] == 127;
    };
    if (family == AF_INET) {
        return ipv4Unusable(bytes.data());
    }
    static constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin())) {
        return ipv4Unusable(bytes.data() + 12);
    }
    // Only the first 15 bytes must be zero; the last byte decides between :: (0) and ::1 (1), and
    // any other value, such as ::2, is usable.
    const bool zeroPrefix = std::all_of(bytes.begin(), bytes.begin() + 15, [](std::uint8_t b) { return b == 0; });
    return zeroPrefix && (bytes[15] == 0 || bytes[15] == 1);  // :: or ::1
}

std::optional<DnsAnswer> DnsAnswerParser::parse(std::span<const std::uint8_t> message)
{
    // These bounds come first: they make the header reads safe and keep the size within int for
    // the c-ares calls.
    if (message.size() < HFIXEDSZ || message.size() > kMaxMessageSize) {
        return std::nullopt;
    }
    // Only a response to exactly one question names what was asked; a query
    // from a server on port 53 carries no answer for us.
    if (DNS_HEADER_QR(message.data()) != 1 || DNS_HEADER_QDCOUNT(message.data()) != 1) {
        return std::nullopt;
    }
    auto name = questionName(message);
    if (!name) {
        return std::nullopt;
    }
    DnsAnswer answer;
    answer.queryName = std::move(*name);
    // IPv4 addresses come first in the result, then IPv6, each in the order c-ares returned them.
    collectIpv4(message, answer.addresses);
    collectIpv6(message, answer.addresses);
    if (answer.addresses.empty()) {
        return std::nullopt;
    }
    return answer;
}

}  // namespace varnel::linux_platform
