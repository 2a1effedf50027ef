/*
 * Builds DNS responses with DnsMessageBuilder and checks what DnsAnswerParser::parse gives: the
 * question's name and each kept address with its TTL, or nothing. A table of cases covers A and
 * AAAA records, CNAME chains, letter case in names, TTL limits and filtered addresses. Separate
 * tests feed the parser a second question, every truncation of one message, compression loops,
 * garbage and more addresses than it keeps.
 */
#include "platform/linux/dns/DnsAnswerParser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <optional>
#include <string>
#include <vector>

#include "DnsMessageBuilder.h"

namespace varnel::linux_platform {
namespace {

using test::DnsMessageBuilder;
using test::kTypeAaaa;

// "A 192.0.2.1 300", "AAAA 2001:db8::1 60": easy to read in a failure.
std::vector<std::string> describe(const DnsAnswer& answer)
{
    std::vector<std::string> lines;
    for (const auto& address : answer.addresses) {
        // INET6_ADDRSTRLEN is large enough for IPv4 and IPv6 text alike, so one buffer serves
        // either family.
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(address.family, address.bytes.data(), text, sizeof text);
        lines.push_back(std::string(address.family == AF_INET ? "A " : "AAAA ") + text + " " +
                        std::to_string(address.ttlSeconds));
    }
    return lines;
}

// One row of the table; addresses holds the lines describe gives, in order.
struct Case {
    const char* what;
    std::vector<std::uint8_t> message;
    std::optional<std::string> name;  // nothing: the parser must give nothing
    std::vector<std::string> addresses;
};

std::vector<Case> cases()
{
    // In the CNAME chain row the TTLs 600, 45 and 300 meet and the smallest, 45, is expected;
    // owners written "@" point at the question's name.
    return {
        {"one A record",
         DnsMessageBuilder("example.org").a("example.org", "192.0.2.1", 300).bytes(),
         "example.org",
         {"A 192.0.2.1 300"}},
        {"one AAAA record",
         DnsMessageBuilder("example.org", kTypeAaaa).aaaa("example.org", "2001:db8::1", 60).bytes(),
         "example.org",
         {"AAAA 2001:db8::1 60"}},
        {"several A records keep their order",
         DnsMessageBuilder("multi.example").a("@", "192.0.2.1", 30).a("@", "192.0.2.2", 30).bytes(),
         "multi.example",
         {"A 192.0.2.1 30", "A 192.0.2.2 30"}},
        {"a CNAME chain gives the name asked for, with the chain's smallest TTL",
         DnsMessageBuilder("www.shop.example")
             .cname("www.shop.example", "edge.cdn.example", 600)
             .cname("edge.cdn.example", "a1.cdn.example", 45)
             .a("a1.cdn.example", "198.51.100.7", 300)
             .bytes(),
         "www.shop.example",
         {"A 198.51.100.7 45"}},
        {"a CNAME chain to AAAA records",
         DnsMessageBuilder("v6.example", kTypeAaaa)
             .cname("@", "host.v6.example", 300)
             .aaaa("host.v6.example", "2001:db8::42", 120)
             .bytes(),
         "v6.example",
         {"AAAA 2001:db8::42 120"}},
        {"the question's spelling is kept; owners match whatever their case",
         DnsMessageBuilder("WwW.Example.ORG").a("www.example.org", "192.0.2.9", 10).bytes(),
         "WwW.Example.ORG",
         {"A 192.0.2.9 10"}},
        {"a TTL with the top bit set counts as 0",
         DnsMessageBuilder("example.org").a("@", "192.0.2.1", 0x80000001u).bytes(),
         "example.org",
         {"A 192.0.2.1 0"}},
        {"loopback and unspecified addresses are left out, others kept",
         DnsMessageBuilder("mixed.example")
             .a("@", "127.0.0.1", 60)
             .a("@", "0.0.0.0", 60)
             .a("@", "127.3.2.1", 60)
             .a("@", "192.0.2.5", 60)
             .bytes(),
         "mixed.example",
         {"A 192.0.2.5 60"}},
        {"an answer of only loopback gives nothing",
         DnsMessageBuilder("blocked.example").a("@", "127.0.0.1", 60).bytes(),
         std::nullopt,
         {}},
        {"an answer of only unspecified gives nothing",
         DnsMessageBuilder("blocked.example").a("@", "0.0.0.0", 60).bytes(),
         std::nullopt,
         {}},
        {"IPv6 loopback, unspecified and their IPv4-mapped forms give nothing",
         DnsMessageBuilder("blocked.example", kTypeAaaa)
             .aaaa("@", "::1", 60)
             .aaaa("@", "::", 60)
             .aaaa("@", "::ffff:127.0.0.1", 60)
             .aaaa("@", "::ffff:0.0.0.0", 60)
             .bytes(),
         std::nullopt,
         {}},
        {"records of another name give nothing",
         DnsMessageBuilder("asked.example").a("other.example", "192.0.2.1", 60).bytes(),
         std::nullopt,
         {}},
        {"a CNAME whose target has no address gives nothing",
         DnsMessageBuilder("asked.example").cname("@", "nowhere.example", 60).bytes(),
         std::nullopt,
         {}},
        {"a response without answers gives nothing", DnsMessageBuilder("asked.example").bytes(), std::nullopt, {}},
        {"a query gives nothing",
         DnsMessageBuilder("asked.example").a("@", "192.0.2.1", 60).asQuery().bytes(),
         std::nullopt,
         {}},
        {"the root name gives nothing", DnsMessageBuilder("").a("@", "192.0.2.1", 60).bytes(), std::nullopt, {}},
    };
}

TEST(DnsAnswerParserTest, ReadsEachResponseAsExpected)
{
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.what);
        const auto answer = DnsAnswerParser::parse(c.message);
        // ASSERT ends the test on a mismatch, so *c.name below is read only when it holds a value.
        ASSERT_EQ(answer.has_value(), c.name.has_value());
        if (answer) {
            EXPECT_EQ(answer->queryName, *c.name);
            EXPECT_EQ(describe(*answer), c.addresses);
        }
    }
}

TEST(DnsAnswerParserTest, TwoQuestionsGiveNothing)
{
    auto message = DnsMessageBuilder("example.org").a("@", "192.0.2.1", 60).bytes();
    // QDCOUNT is bytes 4 and 5 in network order, so byte 5 is its low half; the message still
    // holds only one question.
    message[5] = 2;  // QDCOUNT
    EXPECT_FALSE(DnsAnswerParser::parse(message));
}

TEST(DnsAnswerParserTest, EveryTruncationGivesNothingOrOnlyTheRecordsThatFit)
{
    // One CNAME and two A records behind it, so prefixes can end inside the question, the CNAME or
    // either address.
    const auto whole = DnsMessageBuilder("www.shop.example")
                           .cname("@", "edge.cdn.example", 600)
                           .a("edge.cdn.example", "198.51.100.7", 300)
                           .a("edge.cdn.example", "198.51.100.8", 300)
                           .bytes();
    const auto full = DnsAnswerParser::parse(whole);
    ASSERT_TRUE(full);
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        // A prefix may still give an answer, but only with the same name and fewer addresses than
        // the whole message.
        const auto answer = DnsAnswerParser::parse(std::span(whole.data(), length));
        if (answer) {
            EXPECT_EQ(answer->queryName, full->queryName);
            EXPECT_LT(answer->addresses.size(), full->addresses.size());
        }
    }
}

TEST(DnsAnswerParserTest, CompressionLoopsGiveNothing)
{
    // The question's name points at itself.
    auto selfPointingQuestion = DnsMessageBuilder("x").a("@", "192.0.2.1", 60).bytes();
    // The question's name starts at offset 12, right after the header, and 0xc0 0x0c is a
    // compression pointer to offset 12, so the name points at itself.
    selfPointingQuestion[12] = 0xc0;
    selfPointingQuestion[13] = 12;
    EXPECT_FALSE(DnsAnswerParser::parse(selfPointingQuestion));

    // An answer's owner points at a CNAME target that points back at it.
    std::vector<std::uint8_t> loop = DnsMessageBuilder("loop.example").bytes();
    loop[7] = 2;  // ANCOUNT
    // With only the header and the question for "loop.example", 12 + 14 + 4 bytes, the first
    // record starts at 30 and the second at 44; both fit the one byte after 0xc0.
    const std::size_t first = loop.size();
    const std::size_t second = first + 12 + 2;  // owner pointer, fixed fields, two bytes of data
    // The record at first gets its owner pointing at second and its CNAME target at first, and the
    // record at second the reverse, so the two owner names point at each other.
    for (std::size_t target : {second, first}) {
        loop.insert(loop.end(), {0xc0, static_cast<std::uint8_t>(target)});  // owner
        loop.insert(loop.end(), {0, 5, 0, 1, 0, 0, 0, 60, 0, 2});            // CNAME IN 60, 2 bytes
        loop.insert(loop.end(), {0xc0, static_cast<std::uint8_t>(target == second ? first : second)});
    }
    EXPECT_FALSE(DnsAnswerParser::parse(loop));
}

TEST(DnsAnswerParserTest, GarbageGivesNothing)
{
    // Empty input, one byte, a header one byte short, a full header of 0xff, a long run of 0xff,
    // and a response whose question label claims 63 bytes that are not there.
    const std::vector<std::vector<std::uint8_t>> garbage = {
        {},
        {0x81},
        std::vector<std::uint8_t>(11, 0xff),
        std::vector<std::uint8_t>(12, 0xff),
        std::vector<std::uint8_t>(512, 0xff),
        {0x12, 0x34, 0x81, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x3f},  // label runs past the end
    };
    for (const auto& bytes : garbage) {
        EXPECT_FALSE(DnsAnswerParser::parse(bytes)) << bytes.size() << " bytes";
    }
}

TEST(DnsAnswerParserTest, TakesAtMostTheBoundOfAddressesPerFamily)
{
    DnsMessageBuilder builder("many.example");
    // Ten more A records than the bound, each with its own address, so only the bound can cut the
    // list.
    for (int i = 0; i < DnsAnswerParser::kMaxAddressesPerFamily + 10; ++i) {
        builder.a("@", "10.0.0." + std::to_string(i + 1), 60);
    }
    const auto answer = DnsAnswerParser::parse(builder.bytes());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->addresses.size(), static_cast<std::size_t>(DnsAnswerParser::kMaxAddressesPerFamily));
}

}  // namespace
}  // namespace varnel::linux_platform
