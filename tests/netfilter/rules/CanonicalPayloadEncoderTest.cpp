/*
 * Pins down the exact text the canonical payload encoder produces, since signatures are made over
 * that text. Members are sorted by name and written with no white space, and strings are escaped
 * only where JSON demands it. Dates in seconds since the reference instant become milliseconds
 * since 1970, printed in full without an exponent. A date that is not finite, before or after
 * scaling, makes encode return an empty optional. Two helpers build a payload that has only its
 * dates set and cut the issuedAt number out of the encoded text.
 */
#include "rules/CanonicalPayloadEncoder.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "platform/TimeBase.h"

namespace varnel {
namespace {

NetworkRulePayload payloadWithDates(double issuedAt, double expiresAt)
{
    NetworkRulePayload payload;
    payload.schemaVersion = 1;
    payload.version = 1;
    payload.issuedAt = issuedAt;
    payload.expiresAt = expiresAt;
    return payload;
}

// Takes the digits between the issuedAt marker and the next comma. Because members are sorted,
// schemaVersion always follows issuedAt, so that comma is always there.
std::string issuedAtText(double issuedAt)
{
    const std::string text = canonicalPayloadEncoder.encode(payloadWithDates(issuedAt, 0)).value();
    const std::string marker = "\"issuedAt\":";
    const auto start = text.find(marker) + marker.size();
    return text.substr(start, text.find(',', start) - start);
}

TEST(CanonicalPayloadEncoderTest, WritesSortedCompactMembersWithSlashesAndUtf8AsThey)
{
    NetworkRulePayload payload;
    payload.schemaVersion = 1;
    payload.version = 42;
    payload.issuedAt = 700000000;
    payload.expiresAt = 900000000;
    payload.domains = {
        "b\xC3\xBC"
        "cher.example",
        "evil.example/path", "say\"hi\".example"};
    payload.ipAddresses = {"2001:DB8::1", "a\\b"};

    // Worked example: issuedAt 700000000 s plus the 978307200 s offset is 1678307200 s, written as
    // 1678307200000 ms. The slash and the non-ASCII bytes stay literal; only the quote and the
    // backslash are escaped.
    EXPECT_EQ(canonicalPayloadEncoder.encode(payload).value(),
              "{\"domains\":[\"b\xC3\xBC"
              "cher.example\",\"evil.example/path\",\"say\\\"hi\\\".example\"],"
              "\"expiresAt\":1878307200000,\"ipAddresses\":[\"2001:DB8::1\",\"a\\\\b\"],"
              "\"issuedAt\":1678307200000,\"schemaVersion\":1,\"version\":42}");
}

TEST(CanonicalPayloadEncoderTest, EmptyListsAndExtremeIntegers)
{
    NetworkRulePayload payload = payloadWithDates(0, 0);
    payload.schemaVersion = std::numeric_limits<std::int64_t>::min();
    payload.version = std::numeric_limits<std::int64_t>::max();
    // Both zero dates map to the reference instant, 978307200000 ms. The int64 limits are written
    // exactly; 9223372036854775807 could not come out as it is if it passed through a double.
    EXPECT_EQ(canonicalPayloadEncoder.encode(payload).value(),
              "{\"domains\":[],\"expiresAt\":978307200000,\"ipAddresses\":[],\"issuedAt\":978307200000,"
              "\"schemaVersion\":-9223372036854775808,\"version\":9223372036854775807}");
}

TEST(CanonicalPayloadEncoderTest, EscapesControlCharactersOnly)
{
    NetworkRulePayload payload = payloadWithDates(0, 0);
    payload.domains = {std::string("\x01\b\f\n\r\t\x1f\x7f \xE2\x80\xA8/", 13)};
    const std::string text = canonicalPayloadEncoder.encode(payload).value();
    EXPECT_NE(text.find("[\"\\u0001\\b\\f\\n\\r\\t\\u001f\x7f \xE2\x80\xA8/\"]"), std::string::npos) << text;
}

TEST(CanonicalPayloadEncoderTest, DatesAreMillisecondsSince1970WithoutExponent)
{
    struct Case {
        const char* name;
        double secondsSinceReference;
        const char* expected;
    };
    // Worked example for "before 1970": -978307200 - 1 s from the reference is one second before
    // 1970, so -1000 ms. The fractional case keeps all eight digits, so sub-millisecond parts
    // print exactly rather than rounded.
    const Case cases[] = {
        {"reference instant", 0, "978307200000"},
        {"half a second", 0.5, "978307200500"},
        {"the 1970 epoch is zero", -kReferenceDateSince1970, "0"},
        {"before 1970", -kReferenceDateSince1970 - 1, "-1000"},
        {"quarter second after 1970", -kReferenceDateSince1970 + 0.25, "250"},
        {"fraction of a millisecond", -kReferenceDateSince1970 + 0.00048828125, "0.48828125"},
        // Milliseconds since 1970 stored as if they were seconds: beyond 2^53,
        // still a plain integer.
        {"beyond 2^53", 1e13, "10000978307200000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(issuedAtText(c.secondsSinceReference), c.expected) << c.name;
    }
}

TEST(CanonicalPayloadEncoderTest, HugeWholeDatesAreExactIntegers)
{
    // Each value is a whole double far above 2^53. The text must hold every digit with no point or
    // exponent, and strtod must give back exactly the double that unixMillisecondsFromReference
    // computes.
    for (double seconds : {1e20, 1e300, -1e300, std::numeric_limits<double>::max() / 1000}) {
        const std::string text = issuedAtText(seconds);
        EXPECT_EQ(text.find_first_of(".eE"), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), unixMillisecondsFromReference(seconds)) << text;
    }
}

TEST(CanonicalPayloadEncoderTest, DatesThatAreNotFiniteHaveNoCanonicalForm)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // encode returns an empty optional for infinities and NaN in either date, which converts to
    // false here.
    EXPECT_FALSE(canonicalPayloadEncoder.encode(payloadWithDates(infinity, 0)));
    EXPECT_FALSE(canonicalPayloadEncoder.encode(payloadWithDates(0, -infinity)));
    EXPECT_FALSE(canonicalPayloadEncoder.encode(payloadWithDates(0, std::nan(""))));
    // Finite in seconds, infinite once multiplied by 1000.
    EXPECT_FALSE(canonicalPayloadEncoder.encode(payloadWithDates(std::numeric_limits<double>::max(), 0)));
}

}  // namespace
}  // namespace varnel
