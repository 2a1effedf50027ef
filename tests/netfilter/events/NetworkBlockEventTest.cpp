/*
 * Tests the JSON form of NetworkBlockEvent and the dedicated reader for event arrays. Almost every
 * decode goes through decodeBothWays, which also runs a reference decoder built on a general JSON
 * tree. The two must agree on whether an input is accepted and on the events they yield, so each
 * case checks the fast reader against that reference as well as against the stated outcome. Decode
 * cases are built by objectWith, whose default members match makeEvent(), so an expected result is
 * makeEvent() adjusted by the case. The NUL test is the exception: it checks the dedicated reader
 * alone, because the general parser treats a NUL as the end of its input.
 */
#include "events/NetworkBlockEvent.h"

#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <unordered_set>
#include <nlohmann/json.hpp>

#include "support/EventJsonOracle.h"

namespace varnel {
namespace {

using Events = std::vector<NetworkBlockEvent>;

// Both decoders, with a failure message that names the input.
std::optional<Events> decodeBothWays(const std::string& bytes)
{
    auto fast = decodeEventArray(bytes);
    auto tree = test::decodeEventArrayThroughJsonTree(bytes);
    EXPECT_EQ(fast.has_value(), tree.has_value()) << bytes;
    if (fast && tree) {
        EXPECT_EQ(*fast, *tree) << bytes;
    }
    return fast;
}

// A fixed id and fixed values, so encoded text can be compared as exact strings.
NetworkBlockEvent makeEvent()
{
    NetworkBlockEvent event;
    event.id = *Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    event.timestamp = 787654321.5;
    event.host = "phish.example";
    event.appIdentifier = "com.example.browser";
    event.decision = NetworkEventDecision::observed;
    event.reason = "scamGuardian";
    event.reasonTitle = "Possible phishing website";
    event.port = 443;
    return event;
}

// appendEventJson appends a single object, with no array brackets, to the string it is given.
std::string encode(const NetworkBlockEvent& event)
{
    std::string out;
    appendEventJson(out, event);
    return out;
}

// Absent appIdentifier and port are left out entirely, not written as null. The lower-case id is
// written in upper case, and '/' is escaped as \/.
TEST(NetworkBlockEventTest, EncodesTheFixedFormWithoutAbsentMembers)
{
    NetworkBlockEvent event = makeEvent();
    event.id = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0");
    event.timestamp = 787654321.25;
    event.host = "cdn.example/landing";
    event.appIdentifier.reset();
    event.reason = "unusualPort";
    event.reasonTitle = "Connection used an uncommon port";
    event.port.reset();

    EXPECT_EQ(encode(event), R"({"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0","timestamp":787654321.25,)"
                             R"("host":"cdn.example\/landing","decision":"observed","reason":"unusualPort",)"
                             R"("reasonTitle":"Connection used an uncommon port"})");
}

// Port 0 is written as "port":0, which keeps it apart from an absent port. The timestamp 0.1 comes
// out as the short text "0.1".
TEST(NetworkBlockEventTest, EncodesEveryMemberInFieldOrderAndKeepsPortZero)
{
    NetworkBlockEvent event = makeEvent();
    event.timestamp = 0.1;
    event.decision = NetworkEventDecision::blocked;
    event.port = 0;

    const std::string encoded = encodeEventArray({event});
    EXPECT_EQ(encoded, R"([{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","timestamp":0.1,"host":"phish.example",)"
                       R"("appIdentifier":"com.example.browser","decision":"blocked","reason":"scamGuardian",)"
                       R"("reasonTitle":"Possible phishing website","port":0}])");
    auto decoded = decodeBothWays(encoded);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ((*decoded)[0].port, std::optional<std::int64_t>(0));
}

// Round-trips text needing escapes, control bytes, an embedded NUL, multi-byte UTF-8, an empty app
// id, an int64-minimum port, and timestamps with more digits than a double holds. Equality then
// shows that every value reads back exactly as written.
TEST(NetworkBlockEventTest, WrittenEventsReadBackEqual)
{
    auto withoutOptionals = [] {
        NetworkBlockEvent event = makeEvent();
        event.appIdentifier.reset();
        event.port.reset();
        return event;
    };
    auto withTexts = [](std::string host, std::string app, double timestamp) {
        NetworkBlockEvent event = makeEvent();
        event.id = Uuid::random();
        event.host = std::move(host);
        event.appIdentifier = std::move(app);
        event.timestamp = timestamp;
        return event;
    };
    NetworkBlockEvent extremes = makeEvent();
    extremes.port = std::numeric_limits<std::int64_t>::min();
    extremes.timestamp = -1234.000001;

    const Events events = {
        makeEvent(),
        withoutOptionals(),
        withTexts("a\"quote\\and/slash.example", "tab\tnew\nline\x01", 787654321.123456789),
        withTexts("b\xC3\xBC"
                  "cher.example",
                  "\xF0\x9F\x94\x92.app", 1e-7),
        withTexts(std::string("nul\0inside", 10), "", 4e9 + 0.3),
        extremes,
    };
    auto decoded = decodeBothWays(encodeEventArray(events));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, events);
    // Equal events hash alike, so a set of the read-back events holds each once.
    std::unordered_set<NetworkBlockEvent> distinct(events.begin(), events.end());
    distinct.insert(decoded->begin(), decoded->end());
    EXPECT_EQ(distinct.size(), events.size());
}

// Two invalid bytes in a row give two replacement characters: each becomes one U+FFFD.
TEST(NetworkBlockEventTest, InvalidUtf8IsWrittenAsReplacementCharacter)
{
    NetworkBlockEvent event = makeEvent();
    event.host = "bad\xFF\xC3.example";
    const std::string encoded = encodeEventArray({event});

    EXPECT_FALSE(nlohmann::json::parse(encoded, nullptr, false).is_discarded());
    auto decoded = decodeBothWays(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)[0].host, "bad\xEF\xBF\xBD\xEF\xBF\xBD.example");
}

// An object like makeEvent()'s with some members replaced (a value text) or
// left out (nullopt); replacements of unknown keys are added at the end.
using Override = std::pair<std::string, std::optional<std::string>>;

// A replaced key keeps its position in the object, while nullopt leaves the member out. The comma
// test uses text.size() > 1, so only the first member written has no leading comma, even when
// earlier default members were dropped.
std::string objectWith(const std::vector<Override>& overrides)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> members = {
        {"id", R"("3F2504E0-4F89-41D3-9A0C-0305E82C3301")"},
        {"timestamp", "787654321.5"},
        {"host", R"("phish.example")"},
        {"appIdentifier", R"("com.example.browser")"},
        {"decision", R"("observed")"},
        {"reason", R"("scamGuardian")"},
        {"reasonTitle", R"("Possible phishing website")"},
        {"port", "443"},
    };
    for (const auto& [key, value] : overrides) {
        bool replaced = false;
        for (auto& member : members) {
            if (member.first == key) {
                member.second = value;
                replaced = true;
            }
        }
        if (!replaced) {
            members.emplace_back(key, value);
        }
    }
    std::string text = "{";
    for (const auto& [key, value] : members) {
        if (value) {
            text += (text.size() > 1 ? ",\"" : "\"") + key + "\":" + *value;
        }
    }
    return text + "}";
}

// expect adjusts makeEvent() to the event decoding should produce. The default leaves it
// unchanged.
struct DecodeCase {
    const char* name;
    std::vector<Override> overrides;
    bool decodes;
    void (*expect)(NetworkBlockEvent&) = [](NetworkBlockEvent&) {};
};

// Required: id, timestamp, host, reason. decision defaults to blocked. A missing or null
// reasonTitle gets a per-reason default: a fixed title for blocklist, makeEvent's title for
// scamGuardian, and the reason text itself for unusualPort. A port may carry a fraction or
// exponent only if its value is whole and fits in int64. Keys are compared after unescaping.
TEST(NetworkBlockEventTest, DecoderToleratesExactlyTheDocumentedGaps)
{
    const std::optional<std::string> missing;
    const DecodeCase cases[] = {
        {"all members", {}, true},
        {"unknown keys ignored", {{"extra", R"({"nested":[1,2.5,{"a":null}],"s":"\/"})"}, {"more", "true"}}, true},
        {"lower-case id", {{"id", R"("3f2504e0-4f89-41d3-9a0c-0305e82c3301")"}}, true},
        {"id missing", {{"id", missing}}, false},
        {"id null", {{"id", "null"}}, false},
        {"id not a uuid", {{"id", R"("3F2504E0-4F89-41D3-9A0C-0305E82C330")"}}, false},
        {"id a number", {{"id", "42"}}, false},
        {"timestamp missing", {{"timestamp", missing}}, false},
        {"timestamp null", {{"timestamp", "null"}}, false},
        {"timestamp a string", {{"timestamp", R"("787654321.5")"}}, false},
        {"timestamp a boolean", {{"timestamp", "true"}}, false},
        {"timestamp beyond double", {{"timestamp", "1e400"}}, false},
        {"timestamp an integer",
         {{"timestamp", "787654321"}},
         true,
         [](NetworkBlockEvent& e) { e.timestamp = 787654321; }},
        {"timestamp before reference date",
         {{"timestamp", "-5.25e2"}},
         true,
         [](NetworkBlockEvent& e) { e.timestamp = -525; }},
        {"host missing", {{"host", missing}}, false},
        {"host null", {{"host", "null"}}, false},
        {"host a number", {{"host", "5"}}, false},
        {"host with escapes",
         {{"host", R"("\u0070hish.ex\/ample")"}},
         true,
         [](NetworkBlockEvent& e) { e.host = "phish.ex/ample"; }},
        {"escaped key",
         {{"host", missing}, {"h\\u006fst", R"("escaped.example")"}},
         true,
         [](NetworkBlockEvent& e) { e.host = "escaped.example"; }},
        {"reason missing", {{"reason", missing}}, false},
        {"reason null", {{"reason", "null"}}, false},
        {"appIdentifier missing",
         {{"appIdentifier", missing}},
         true,
         [](NetworkBlockEvent& e) { e.appIdentifier.reset(); }},
        {"appIdentifier null",
         {{"appIdentifier", "null"}},
         true,
         [](NetworkBlockEvent& e) { e.appIdentifier.reset(); }},
        {"appIdentifier empty", {{"appIdentifier", R"("")"}}, true, [](NetworkBlockEvent& e) { e.appIdentifier = ""; }},
        {"appIdentifier a number", {{"appIdentifier", "5"}}, false},
        {"decision missing",
         {{"decision", missing}},
         true,
         [](NetworkBlockEvent& e) { e.decision = NetworkEventDecision::blocked; }},
        {"decision null",
         {{"decision", "null"}},
         true,
         [](NetworkBlockEvent& e) { e.decision = NetworkEventDecision::blocked; }},
        {"decision blocked",
         {{"decision", R"("blocked")"}},
         true,
         [](NetworkBlockEvent& e) { e.decision = NetworkEventDecision::blocked; }},
        {"decision unknown text", {{"decision", R"("allowed")"}}, false},
        {"decision other case", {{"decision", R"("Observed")"}}, false},
        {"decision a number", {{"decision", "1"}}, false},
        {"title missing for blocklist",
         {{"reason", R"("blocklist")"}, {"reasonTitle", missing}},
         true,
         [](NetworkBlockEvent& e) {
             e.reason = "blocklist";
             e.reasonTitle = "Known dangerous destination";
         }},
        {"title missing for scamGuardian", {{"reasonTitle", missing}}, true},
        {"title null for unusualPort",
         {{"reason", R"("unusualPort")"}, {"reasonTitle", "null"}},
         true,
         [](NetworkBlockEvent& e) {
             e.reason = "unusualPort";
             e.reasonTitle = "unusualPort";
         }},
        {"title a number", {{"reasonTitle", "7"}}, false},
        {"port missing", {{"port", missing}}, true, [](NetworkBlockEvent& e) { e.port.reset(); }},
        {"port null", {{"port", "null"}}, true, [](NetworkBlockEvent& e) { e.port.reset(); }},
        {"port zero", {{"port", "0"}}, true, [](NetworkBlockEvent& e) { e.port = 0; }},
        {"port negative", {{"port", "-1"}}, true, [](NetworkBlockEvent& e) { e.port = -1; }},
        {"port a string", {{"port", R"("443")"}}, false},
        {"port a boolean", {{"port", "true"}}, false},
        {"port whole with fraction", {{"port", "443.0"}}, true},
        {"port whole with exponent", {{"port", "4.43e2"}}, true},
        {"port with fractional part", {{"port", "443.5"}}, false},
        {"port largest 64-bit",
         {{"port", "9223372036854775807"}},
         true,
         [](NetworkBlockEvent& e) { e.port = std::numeric_limits<std::int64_t>::max(); }},
        {"port beyond 64 bits", {{"port", "9223372036854775808"}}, false},
        {"port far beyond 64 bits", {{"port", "1e300"}}, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string object = objectWith(testCase.overrides);
        // Each object is wrapped in an array because the decoders only read whole arrays.
        auto decoded = decodeBothWays("[" + object + "]");
        ASSERT_EQ(decoded.has_value(), testCase.decodes) << object;
        if (decoded) {
            NetworkBlockEvent expected = makeEvent();
            testCase.expect(expected);
            ASSERT_EQ(decoded->size(), 1u);
            EXPECT_EQ((*decoded)[0], expected) << object;
        }
    }
}

// For repeated keys the last value wins, and earlier values of the wrong type ("soon", [1]) are
// not checked at all.
TEST(NetworkBlockEventTest, LastOfDuplicateKeysCounts)
{
    const std::string object = R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","timestamp":"soon",)"
                               R"("host":"phish.example","decision":"observed","reason":"scamGuardian",)"
                               R"("reasonTitle":"Possible phishing website","port":[1],"port":443,)"
                               R"("appIdentifier":"com.example.browser","timestamp":787654321.5})";
    auto decoded = decodeBothWays("[" + object + "]");
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)[0], makeEvent());
}

// A UTF-8 byte-order mark is accepted, but a partial one is not. The top level must be exactly one
// array, with nothing but whitespace after it. Unknown members must still be valid JSON: strict
// number grammar, no raw control bytes, no invalid UTF-8, no lone surrogates, and no number that
// overflows a double. Deep nesting, 20000 levels, is accepted when balanced. An underflowing
// timestamp, and integers beyond 64 bits that still fit a double, are accepted.
TEST(NetworkBlockEventTest, ArrayDecodesOnlyWhenWellFormedAndEveryElementDecodes)
{
    const std::string good = objectWith({});
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    struct Case {
        std::string bytes;
        std::optional<std::size_t> count;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"[]", 0},
        {" \t\r\n[ ]\n", 0},
        {"\xEF\xBB\xBF[]", 0},
        {"\xEF\xBB[]", std::nullopt},
        {"{}", std::nullopt},
        {"null", std::nullopt},
        {good, std::nullopt},
        {"[" + good + "]", 1},
        {"[" + good + " , " + good + "]", 2},
        {"[" + good + ",]", std::nullopt},
        {"[," + good + "]", std::nullopt},
        {"[" + good + "] x", std::nullopt},
        {"[" + good + "][]", std::nullopt},
        {"[" + good + "", std::nullopt},
        {"[" + good + ",1]", std::nullopt},
        {"[" + good + ",{}]", std::nullopt},
        {"[" + good + ",null]", std::nullopt},
        {"[" + objectWith({{"host", "\"raw\x01control\""}}) + "]", std::nullopt},
        {"[" + objectWith({{"host", "\"bad\xC0\xAF utf8\""}}) + "]", std::nullopt},
        {"[" + objectWith({{"host", R"("pair\ud83d\udd12")"}}) + "]", 1},
        {"[" + objectWith({{"host", R"("lone\ud83d")"}}) + "]", std::nullopt},
        {"[" + objectWith({{"host", R"("lone\udd12")"}}) + "]", std::nullopt},
        {"[" + objectWith({{"host", R"("nul\u0000")"}}) + "]", 1},
        {"[" + objectWith({{"host", R"("bad\x")"}}) + "]", std::nullopt},
        {"[" + objectWith({{"host", R"("short\u12")"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", "\"\xED\xA0\x80\""}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", deep}}) + "]", 1},
        {"[" + objectWith({{"x", deep.substr(1)}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", "[1,]"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", R"({"a":1,})"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", R"({"a" 1})"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", R"({1:1})"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", "1e400"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", "-" + std::string(400, '9')}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", std::string(300, '9')}}) + "]", 1},
        {"[" + objectWith({{"x", "-0"}}) + "]", 1},
        {"[" + objectWith({{"x", "1E+5"}}) + "]", 1},
        {"[" + objectWith({{"x", "01"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", "1."}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", ".5"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", "-"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", "+1"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", "1e"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", "NaN"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", "Infinity"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", "tru"}}) + "]", std::nullopt},
        {"[" + objectWith({{"x", "nulll"}}) + "]", std::nullopt},
        {"[" + objectWith({{"timestamp", "4.9e-324"}}) + "]", 1},
        {"[" + objectWith({{"timestamp", "1e-400"}}) + "]", 1},
        {"[" + objectWith({{"timestamp", "-9223372036854775809"}}) + "]", 1},
        {"[" + objectWith({{"timestamp", "18446744073709551616"}}) + "]", 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.bytes.substr(0, 200));
        auto decoded = decodeBothWays(testCase.bytes);
        ASSERT_EQ(decoded.has_value(), testCase.count.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->size(), *testCase.count);
        }
    }
}

// The general parser takes a NUL byte outside a string for the end of the
// text, so it reads "[]\0junk" as an empty array. A file with a NUL in it is
// not JSON: the event file's reader refuses it, and the store sets it aside
// instead of treating it as empty.
TEST(NetworkBlockEventTest, NulByteIsNeverTheEndOfTheArray)
{
    const std::string good = "[" + objectWith({}) + "]";
    const std::string nul(1, '\0');
    const std::string cases[] = {
        "[]" + nul,
        "[]" + nul + nul + "a" + nul + nul + "\xB8$l",
        good + nul + "garbage",
        good + " " + nul,
        nul + good,
        "[" + nul + "]",
    };
    for (const auto& bytes : cases) {
        // Only the dedicated reader is checked, because the general-parser reference would stop at
        // the NUL and accept several of these.
        EXPECT_EQ(decodeEventArray(bytes), std::nullopt) << bytes;
    }
}

// Damaged copies of a real event file: both decoders must agree on every one.
TEST(NetworkBlockEventTest, DedicatedReaderAgreesWithJsonTreeOnDamagedFiles)
{
    // The second event has quotes, a backslash, a slash, a multi-byte letter, a tab, no app id and
    // a negative port, so edits can land inside escapes and UTF-8.
    NetworkBlockEvent plain = makeEvent();
    NetworkBlockEvent unusual = makeEvent();
    unusual.host = "we\"ird\\/h\xC3\xBCst\t";
    unusual.appIdentifier.reset();
    unusual.port = -7;
    unusual.timestamp = 1.5e-3;
    // The trailing space means some truncations and edits still leave a valid document, so
    // accepted cases occur too.
    const std::string original = encodeEventArray({plain, unusual}) + " ";
    // JSON punctuation, digits, hex and exponent letters, letters of the literals, whitespace,
    // control bytes and UTF-8 lead bytes. Edits can therefore break or mend almost any part of the
    // grammar.
    const std::string alphabet = "{}[],:\"\\/u0123456789abcdefABCDEF.eE+-truefalsn \t\r\n\x01\x7F\xC3\xBC\xED\xF0";

    // A fixed seed makes every run try the same 20000 damaged files, so a failure reproduces.
    std::mt19937 random(20250317);
    std::size_t accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string bytes = original;
        // One to three edits per round. Each edit replaces, erases or inserts a byte, or truncates
        // the text at that point.
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int edit = 0; edit < edits && !bytes.empty(); ++edit) {
            const std::size_t at = random() % bytes.size();
            const char replacement = alphabet[random() % alphabet.size()];
            switch (random() % 4) {
            case 0: bytes[at] = replacement; break;
            case 1: bytes.erase(at, 1); break;
            case 2: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), replacement); break;
            default: bytes.resize(at); break;
            }
        }
        auto fast = decodeEventArray(bytes);
        auto tree = test::decodeEventArrayThroughJsonTree(bytes);
        // ASSERT stops at the first disagreement, so the output shows one offending input instead
        // of many.
        ASSERT_EQ(fast.has_value(), tree.has_value()) << bytes;
        if (fast) {
            ASSERT_EQ(*fast, *tree) << bytes;
            ++accepted;
        }
    }
    // Both outcomes must be exercised for the comparison to mean anything.
    EXPECT_GT(accepted, 500u);
    // Too many acceptances would mean most edits left the file valid, so the check would compare
    // few rejections.
    EXPECT_LT(accepted, 19500u);
}

}  // namespace
}  // namespace varnel
