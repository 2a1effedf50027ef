// The DNS answer reader on any bytes, taken both as a DNS message and as a
// logged IP packet. Promises: it never crashes or hangs; an answer it gives
// has a name and at least one address, none of them loopback or unspecified,
// no more than the bound per family; a packet's DNS message lies inside the
// packet; and the name map gives back the name for every address recorded.

#include <cstddef>
#include <cstdint>
#include <span>

#include <netinet/in.h>

#include "FuzzCheck.h"
#include "platform/Clock.h"
#include "platform/linux/dns/DnsAnswerParser.h"
#include "platform/linux/dns/DnsNameMap.h"
#include "platform/linux/dns/DnsPacket.h"

namespace {

using varnel::linux_platform::DnsAnswerParser;

void checkMessage(std::span<const std::uint8_t> message)
{
    const auto answer = DnsAnswerParser::parse(message);
    if (!answer) {
        return;
    }
    FUZZ_CHECK(!answer->queryName.empty());
    FUZZ_CHECK(!answer->addresses.empty());
    FUZZ_CHECK(answer->addresses.size() <= 2 * static_cast<std::size_t>(DnsAnswerParser::kMaxAddressesPerFamily));
    for (const auto& address : answer->addresses) {
        FUZZ_CHECK(address.family == AF_INET || address.family == AF_INET6);
        FUZZ_CHECK(!varnel::linux_platform::isLoopbackOrUnspecified(address.family, address.bytes));
    }

    varnel::ManualClock clock(1000);
    varnel::linux_platform::DnsNameMap names(clock, {.capacity = 256, .minimumLifetimeSeconds = 1});
    FUZZ_CHECK(names.record(1, *answer) == answer->addresses.size());
    for (const auto& address : answer->addresses) {
        FUZZ_CHECK(names.nameFor(1, address.family, address.bytes) == answer->queryName);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    checkMessage(bytes);
    if (const auto message = varnel::linux_platform::dnsPayloadOfPacket(bytes)) {
        FUZZ_CHECK(message->data() >= bytes.data());
        FUZZ_CHECK(message->data() + message->size() <= bytes.data() + bytes.size());
        checkMessage(*message);
    }
    return 0;
}
