#include "host/NormalizeHost.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace varnel {
namespace {

struct Case {
    std::string input;
    std::optional<std::string> expected;
};

const std::optional<std::string> kNothing = std::nullopt;

std::string repeat(std::string_view unit, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// Readable output for inputs with control bytes and non-ASCII text.
std::string show(std::string_view text)
{
    std::string shown;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            static const char* hex = "0123456789ABCDEF";
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 0xF];
        }
    }
    return shown;
}

std::string showResult(const std::optional<std::string>& text)
{
    return text ? "\"" + show(std::string_view(*text)) + "\"" : "nothing";
}

void expectCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeHost(c.input), c.expected)
            << "input \"" << show(c.input) << "\" gave " << showResult(normalizeHost(c.input)) << ", expected "
            << showResult(c.expected);
    }
}

bool isWellFormedUtf8(std::string_view text)
{
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

// 253 characters in four labels of 63, 63, 63 and 61.
const std::string kLongestName =
    repeat("a", 63) + "." + repeat("b", 63) + "." + repeat("c", 63) + "." + repeat("d", 61);

TEST(NormalizeHostTest, DocumentedExamples)
{
    expectCases({
        {"  Shop.EXAMPLE.  ", "shop.example"},
        {"shop.example...", "shop.example"},
        {"*.shop.example", "shop.example"},
        {"*.*.shop.example", "*.shop.example"},
        // Trailing dots go before the wildcard prefix is looked at, so "*."
        // is left as "*" and has no "*." prefix to lose; "*" then passes
        // every later check.
        {"*.", "*"},
        {"https://Shop.Example/path?query=1", "shop.example"},
        {"https://user:secret@Shop.Example:8443/path?query=1", "shop.example"},
        {"shop.example/path", kNothing},
        {"[2001:DB8::1]", "2001:db8::1"},
        {"fe80::1%en0", "fe80::1%en0"},
        {"shop.example:8443", "shop.example:8443"},
        {":", kNothing},
        {"::", kNothing},
        {"192.168.1.1", "192.168.1.1"},
        {"010.001.000.255", "010.001.000.255"},
        {"1.2.3.256", "1.2.3.256"},
        {"1.2.3", "1.2.3"},
        {"", kNothing},
        {" \t\r\n ", kNothing},
        {"...", kNothing},
        {kLongestName, kLongestName},
        {kLongestName + "d", kNothing},
        {repeat("a", 64) + ".example", kNothing},
        {repeat("a", 63) + ".example", repeat("a", 63) + ".example"},
        {"shop..example", "shop..example"},
    });
}

TEST(NormalizeHostTest, StepsApplyInTheirOrder)
{
    expectCases({
        // White space is trimmed before the trailing dots go, so a space
        // inside them stays.
        {"shop.example .", "shop.example "},
        {"*.*.", "*"},
        {"*..", "*"},
        // A colon returns the text before "/" would reject it.
        {"shop.example/path:80", "shop.example/path:80"},
        {"Shop.Example:8443", "shop.example:8443"},
        {"1.2.3.4/8", kNothing},
    });
}

TEST(NormalizeHostTest, ASecondPassMayChangeAResult)
{
    const auto once = normalizeHost("*.*.shop.example");
    ASSERT_EQ(once, "*.shop.example");
    EXPECT_EQ(normalizeHost(*once), "shop.example");

    const auto fromUrl = normalizeHost("https://shop.example./");
    ASSERT_EQ(fromUrl, "shop.example.");
    EXPECT_EQ(normalizeHost(*fromUrl), "shop.example");
}

TEST(NormalizeHostTest, UrlsGiveTheirLowerCaseHost)
{
    expectCases({
        {"HTTPS://SHOP.EXAMPLE", "shop.example"},
        {"ftp://files.example:21/pub", "files.example"},
        {"https://shop.example#top", "shop.example"},
        {"https://user@shop.example?x=1", "shop.example"},
        // The URL's trailing dot survives because trailing dots were cut
        // from the whole text before the host was taken out.
        {"https://shop.example./", "shop.example."},
        {"https://Shop.Example.", "shop.example"},
        {"https://[2001:DB8::1]:443/", "2001:db8::1"},
        {"https://*.shop.example/", "*.shop.example"},
        // Percent-encoding in the host is kept as it is.
        {"https://%53hop.example/", "%53hop.example"},
        // No host, or no URL at all: the text goes on unchanged and its
        // colon returns it.
        {"https:///path", "https:///path"},
        {"https://shop example/", "https://shop example/"},
        {"https://b\u00FCcher.example/", "https://b\u00FCcher.example/"},
        {"https://" + repeat("a", 64) + ".example/", kNothing},
    });
}

TEST(NormalizeHostTest, FinalUrlParseStripsUserInfoQueryAndFragment)
{
    expectCases({
        {"user@Shop.Example", "shop.example"},
        {"@shop.example", "shop.example"},
        {"shop.example?x=1", "shop.example"},
        {"shop.example#frag", "shop.example"},
        // A user-info part with a password has a colon and is returned
        // before the URL parse.
        {"user:pw@shop.example", "user:pw@shop.example"},
        // An empty host counts as none; a failed parse changes nothing.
        {"shop.example@", "shop.example@"},
        {"?x", "?x"},
        {"a@b@c", "a@b@c"},
        {"shop_1.example~x", "shop_1.example~x"},
    });
}

TEST(NormalizeHostTest, Brackets)
{
    expectCases({
        {"[]", kNothing},
        {"[shop.example]", "shop.example"},
        {"[192.168.1.1]", "192.168.1.1"},
        {"[[::1]]", "[::1]"},
        {"[::1]:443", "[::1]:443"},
        {"[", "["},
        {"[v1.x]?q", "v1.x"},
    });
}

TEST(NormalizeHostTest, Colons)
{
    expectCases({
        {":::", kNothing},
        {" : ", kNothing},
        {"a:", "a:"},
        {":a", ":a"},
        {"::FFFF:192.0.2.1", "::ffff:192.0.2.1"},
    });
}

TEST(NormalizeHostTest, DottedQuadsSkipTheNameChecks)
{
    // Parts of leading zeros make a label far over the label limit, which
    // shows whether the text was taken as an address (returned) or as a
    // name (rejected).
    const std::string longOne = repeat("0", 70) + "1";
    expectCases({
        {longOne + ".2.3.4", longOne + ".2.3.4"},
        {longOne + ".2.3.+5", longOne + ".2.3.+5"},
        {longOne + ".2.3.-0", longOne + ".2.3.-0"},
        {longOne + ".2.3.-1", kNothing},
        {longOne + ".2.3.256", kNothing},
        {longOne + ".2.3.4.5", kNothing},
        {longOne + ".2.3.+-1", kNothing},
        {longOne + ".2.3.+", kNothing},
        {longOne + ".2.3.0x1", kNothing},
        {"1..2.3.4", "1..2.3.4"},
        {".1.2.3.4", ".1.2.3.4"},
        {"+1.2.3.4", "+1.2.3.4"},
    });
}

TEST(NormalizeHostTest, TrimsUnicodeWhiteSpaceAndLineBreaks)
{
    expectCases({
        {"\u3000Shop.Example\u3000", "shop.example"},
        {"\u00A0shop.example\u00A0", "shop.example"},
        {"\u2028shop.example\u2029", "shop.example"},
        {"\u0085shop.example\u205F", "shop.example"},
        {"shop.example.\u3000", "shop.example"},
        {"\u3000*.Shop.Example. \u3000", "shop.example"},
        {"[2001:DB8::1]\u00A0", "2001:db8::1"},
        {"\u3000", kNothing},
        {"\u3000:\u3000", kNothing},
        // A zero-width space is not white space.
        {"\u200Bshop.example", "\u200Bshop.example"},
    });
}

TEST(NormalizeHostTest, FullUnicodeLowerCaseMapping)
{
    expectCases({
        // U+0130 becomes two code points, "i" and a combining dot above.
        {"\u0130stanbul.Example", "i\u0307stanbul.example"},
        {"STRA\u1E9EE.example", "stra\u00DFe.example"},
        {"\u212A.example", "k.example"},
        {"B\u00DCCHER.Example", "b\u00FCcher.example"},
    });
}

TEST(NormalizeHostTest, LengthLimitsCountUserPerceivedCharacters)
{
    const std::string eAcute = "e\u0301";                                     // one character, two code points
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character
    std::string nameWithMark = kLongestName;
    nameWithMark.replace(0, 1, eAcute);  // 253 characters, 255 bytes
    expectCases({
        {nameWithMark, nameWithMark},
        {nameWithMark + "d", kNothing},
        {repeat(eAcute, 63) + ".example", repeat(eAcute, 63) + ".example"},
        {repeat(eAcute, 64) + ".example", kNothing},
        {repeat("\u00E9", 63), repeat("\u00E9", 63)},
        {repeat(family, 63), repeat(family, 63)},
        {repeat(family, 64), kNothing},
        // CR LF inside the text is a single character.
        {repeat("a", 61) + "\r\nb", repeat("a", 61) + "\r\nb"},
        {repeat("a", 62) + "\r\nb", kNothing},
        {"\r\n" + repeat("a", 64) + "\r\n", kNothing},
    });
}

TEST(NormalizeHostTest, IllFormedUtf8IsRepairedWithReplacementCharacters)
{
    const std::string replacement = "\xEF\xBF\xBD";
    expectCases({
        {"\xFFShop.Example", replacement + "shop.example"},
        {"shop.example\xC3", "shop.example" + replacement},
        // An overlong "/" does not become a slash.
        {"shop\xC0\xAF"
         "example",
         "shop" + replacement + replacement + "example"},
        {std::string("shop\0.example", 13), std::string("shop\0.example", 13)},
    });
}

TEST(NormalizeHostTest, AsciiAndUnicodePathsAgree)
{
    // Trailing or leading U+3000 forces the Unicode path and is trimmed, so
    // each variant must give the same result as the ASCII text alone.
    const std::string alphabet = "aZ09.-_*:/@?#[]%+ \t\r\n";
    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const std::size_t length = random() % 24;
        for (std::size_t i = 0; i < length; ++i) {
            text += alphabet[random() % alphabet.size()];
        }
        const auto expected = normalizeHost(text);
        EXPECT_EQ(normalizeHost(text + "\u3000"), expected) << show(text);
        EXPECT_EQ(normalizeHost("\u00A0" + text), expected) << show(text);
    }
}

TEST(NormalizeHostTest, AnyBytesGiveAWellFormedAnswer)
{
    const std::string interesting[] = {".", ":", "/", "@",    "[",    "]",    "*.",           "://",      "%",
                                       "?", "#", " ", "\r\n", "\xC3", "\xA9", "\xE3\x80\x80", "\xCC\x81", "A"};
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const std::size_t pieces = random() % 300;
        for (std::size_t i = 0; i < pieces; ++i) {
            if (random() % 2) {
                text += static_cast<char>(random() % 256);
            } else {
                text += interesting[random() % std::size(interesting)];
            }
        }
        const auto result = normalizeHost(text);
        if (!result) {
            continue;
        }
        EXPECT_FALSE(result->empty()) << show(text);
        EXPECT_TRUE(isWellFormedUtf8(*result)) << show(text);
        EXPECT_EQ(result->find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << show(text);
        if (result->find(':') == std::string::npos) {
            EXPECT_EQ(result->find('/'), std::string::npos) << show(text);
        }
    }
}

}  // namespace
}  // namespace varnel
