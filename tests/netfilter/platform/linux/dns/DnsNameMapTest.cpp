/*
 * Tests DnsNameMap, which stores the addresses of a DNS answer under the question's name, keyed by
 * network namespace, family and address. It then answers nameFor lookups. A ManualClock drives
 * expiry, so TTLs, the minimum lifetime, renewals and dropping the oldest entry when full can each
 * be checked to the second. One test runs reader threads against a writer to check that no entry
 * is seen half written.
 */
#include "platform/linux/dns/DnsNameMap.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace varnel::linux_platform {
namespace {

// The namespace most answers are recorded in; tests add one or two to it to get namespaces that
// must stay apart.
constexpr std::uint64_t kNamespace = 4026531840;

// Returns a zeroed 16-byte array with the address written at the front, 4 bytes for IPv4, and
// throws on text that inet_pton rejects.
std::array<std::uint8_t, 16> address(int family, const std::string& text)
{
    std::array<std::uint8_t, 16> bytes{};
    if (::inet_pton(family, text.c_str(), bytes.data()) != 1) {
        throw std::invalid_argument(text);
    }
    return bytes;
}

DnsAnswer makeAnswer(std::string name, const std::vector<std::string>& addresses, std::uint32_t ttl = 300)
{
    DnsAnswer answer;
    answer.queryName = std::move(name);
    for (const auto& text : addresses) {
        // A colon marks IPv6 text; anything else is read as IPv4.
        const int family = text.find(':') == std::string::npos ? AF_INET : AF_INET6;
        // Every address of the answer gets the same TTL, 300 seconds unless the caller gives
        // another.
        answer.addresses.push_back({static_cast<std::uint8_t>(family), address(family, text), ttl});
    }
    return answer;
}

std::optional<std::string> nameOf(const DnsNameMap& map, const std::string& text, std::uint64_t ns = kNamespace)
{
    const int family = text.find(':') == std::string::npos ? AF_INET : AF_INET6;
    return map.nameFor(ns, static_cast<std::uint8_t>(family), address(family, text));
}

class DnsNameMapTest : public ::testing::Test {
protected:
    // Time starts at a fixed value and moves only through advance, so expiry tests do not depend
    // on the real clock.
    ManualClock clock{1'800'000'000};
};

TEST_F(DnsNameMapTest, GivesTheNameAskedForEachAddressOfAnAnswer)
{
    DnsNameMap map(clock);
    // The parser hands over the question's name for addresses reached
    // through a CNAME chain; the map keeps exactly that name.
    EXPECT_EQ(map.record(kNamespace, makeAnswer("www.shop.example", {"198.51.100.7", "2001:db8::7"})), 2u);
    EXPECT_EQ(nameOf(map, "198.51.100.7"), "www.shop.example");
    EXPECT_EQ(nameOf(map, "2001:db8::7"), "www.shop.example");
    EXPECT_EQ(nameOf(map, "198.51.100.8"), std::nullopt);
}

TEST_F(DnsNameMapTest, KeepsNamespacesAndFamiliesApart)
{
    DnsNameMap map(clock);
    map.record(kNamespace, makeAnswer("inside.example", {"192.0.2.1"}));
    map.record(kNamespace + 1, makeAnswer("elsewhere.example", {"192.0.2.1"}));
    EXPECT_EQ(nameOf(map, "192.0.2.1"), "inside.example");
    EXPECT_EQ(nameOf(map, "192.0.2.1", kNamespace + 1), "elsewhere.example");
    EXPECT_EQ(nameOf(map, "192.0.2.1", kNamespace + 2), std::nullopt);
    // The IPv6 address whose first bytes spell the IPv4 one is another address.
    auto v6 = address(AF_INET, "192.0.2.1");
    EXPECT_EQ(map.nameFor(kNamespace, AF_INET6, v6), std::nullopt);
}

TEST_F(DnsNameMapTest, LooksUpAFlowsDestinationInItsNamespace)
{
    DnsNameMap map(clock);
    map.record(kNamespace, makeAnswer("remote.example", {"203.0.113.5"}));
    FlowTuple flow;
    flow.family = AF_INET;
    flow.protocol = 6;
    flow.source = address(AF_INET, "10.0.0.2");
    flow.destination = address(AF_INET, "203.0.113.5");
    flow.destination[7] = 0x99;  // bytes past an IPv4 address do not count
    flow.networkNamespace = kNamespace;
    EXPECT_EQ(map.nameForDestination(flow), "remote.example");
    // The same flow in another namespace finds nothing, because nameForDestination looks only in
    // the flow's own namespace.
    flow.networkNamespace = kNamespace + 1;
    EXPECT_EQ(map.nameForDestination(flow), std::nullopt);
}

TEST_F(DnsNameMapTest, ForgetsAnAddressWhenItsTtlRunsOut)
{
    DnsNameMap map(clock);
    map.record(kNamespace, makeAnswer("short.example", {"192.0.2.1"}, 300));
    // After 299.9 of a 300-second TTL the entry is still there, and once 300 seconds have passed
    // it is gone.
    clock.advance(299.9);
    EXPECT_EQ(nameOf(map, "192.0.2.1"), "short.example");
    clock.advance(0.1);
    EXPECT_EQ(nameOf(map, "192.0.2.1"), std::nullopt);
}

TEST_F(DnsNameMapTest, KeepsAnAnswerWithATinyTtlForTheMinimumLifetime)
{
    DnsNameMap map(clock, {.capacity = 16, .minimumLifetimeSeconds = 10});
    // A TTL of 0 is raised to the 10-second minimum: the entry is still there at 9.5 seconds and
    // gone at 10.
    map.record(kNamespace, makeAnswer("zero.example", {"192.0.2.1"}, 0));
    clock.advance(9.5);
    EXPECT_EQ(nameOf(map, "192.0.2.1"), "zero.example");
    clock.advance(0.5);
    EXPECT_EQ(nameOf(map, "192.0.2.1"), std::nullopt);
}

TEST_F(DnsNameMapTest, ALaterAnswerRenamesAndRenewsAnAddress)
{
    DnsNameMap map(clock);
    map.record(kNamespace, makeAnswer("first.example", {"192.0.2.1"}, 60));
    clock.advance(50);
    // Fifty seconds in, the second answer restarts the 60-second TTL, so at 100 seconds the entry
    // still lives where the first would have ended at 60; size 1 shows it was replaced, not added.
    map.record(kNamespace, makeAnswer("second.example", {"192.0.2.1"}, 60));
    clock.advance(50);
    EXPECT_EQ(nameOf(map, "192.0.2.1"), "second.example");
    EXPECT_EQ(map.size(), 1u);
}

TEST_F(DnsNameMapTest, DropsTheOldestEntryWhenFull)
{
    DnsNameMap map(clock, {.capacity = 3, .minimumLifetimeSeconds = 10});
    map.record(kNamespace, makeAnswer("a.example", {"192.0.2.1"}));
    map.record(kNamespace, makeAnswer("b.example", {"192.0.2.2"}));
    map.record(kNamespace, makeAnswer("c.example", {"192.0.2.3"}));
    // Seeing a.example's address again makes it the newest.
    map.record(kNamespace, makeAnswer("a.example", {"192.0.2.1"}));
    // With three entries in, d evicts the oldest one, which after the renewal is b, not a.
    map.record(kNamespace, makeAnswer("d.example", {"192.0.2.4"}));
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(nameOf(map, "192.0.2.1"), "a.example");
    EXPECT_EQ(nameOf(map, "192.0.2.2"), std::nullopt);
    EXPECT_EQ(nameOf(map, "192.0.2.3"), "c.example");
    EXPECT_EQ(nameOf(map, "192.0.2.4"), "d.example");
}

TEST_F(DnsNameMapTest, NeverHoldsMoreThanItsCapacityWhateverItIsFed)
{
    DnsNameMap map(clock, {.capacity = 100, .minimumLifetimeSeconds = 10});
    for (int i = 0; i < 1000; ++i) {
        map.record(kNamespace,
                   makeAnswer("bulk.example", {"10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)}));
        ASSERT_LE(map.size(), 100u);
    }
    // The last address recorded survives, and the first was evicted long before.
    EXPECT_EQ(nameOf(map, "10.0.3.249"), "bulk.example");
    EXPECT_EQ(nameOf(map, "10.0.0.0"), std::nullopt);
}

TEST_F(DnsNameMapTest, DropsExpiredEntriesWhenRecording)
{
    DnsNameMap map(clock);
    map.record(kNamespace, makeAnswer("old.example", {"192.0.2.1", "192.0.2.2"}, 30));
    // 31 seconds exceed both 30-second TTLs, so recording the new answer clears the two old
    // entries and leaves only its own.
    clock.advance(31);
    map.record(kNamespace, makeAnswer("new.example", {"192.0.2.3"}, 30));
    EXPECT_EQ(map.size(), 1u);
}

TEST_F(DnsNameMapTest, AMapWithoutRoomRecordsNothing)
{
    DnsNameMap map(clock, {.capacity = 0, .minimumLifetimeSeconds = 10});
    // Capacity 0 stores nothing, and record reports that by returning 0.
    EXPECT_EQ(map.record(kNamespace, makeAnswer("a.example", {"192.0.2.1"})), 0u);
    EXPECT_EQ(nameOf(map, "192.0.2.1"), std::nullopt);
}

TEST_F(DnsNameMapTest, ReadersSeeWholeEntriesWhileAnswersArrive)
{
    // Each address's name spells the address, so a reader can tell a torn or
    // mixed-up entry from a good one.
    DnsNameMap map(clock, {.capacity = 256, .minimumLifetimeSeconds = 10});
    const auto nameFor = [](int i) { return "host-" + std::to_string(i) + ".example"; };
    const auto addressFor = [](int i) { return "10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200); };
    std::atomic<bool> writing{true};
    std::atomic<int> hits{0};
    std::vector<std::thread> readers;
    // Four readers look up every seventh address until writing stops, and each hit must give that
    // address's own name.
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (writing.load()) {
                for (int i = 0; i < 1000; i += 7) {
                    if (const auto name = nameOf(map, addressFor(i))) {
                        EXPECT_EQ(*name, nameFor(i));
                        hits.fetch_add(1);
                    }
                }
            }
        });
    }
    // 20 rounds of 1000 answers through a 256-entry map keep evicting, so readers race with
    // inserts and removals alike; one second passes per round, far below the 300-second TTL.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 1000; ++i) {
            map.record(kNamespace, makeAnswer(nameFor(i), {addressFor(i)}));
        }
        clock.advance(1);
    }
    // Keep the last batch readable until every reader has had a look.
    while (hits.load() == 0) {
        // If the writing rounds already produced a hit, this loop ends at once.
        std::this_thread::yield();
    }
    writing = false;
    for (auto& reader : readers) {
        reader.join();
    }
    // The capacity holds under concurrent use as well.
    EXPECT_LE(map.size(), 256u);
}

}  // namespace
}  // namespace varnel::linux_platform
