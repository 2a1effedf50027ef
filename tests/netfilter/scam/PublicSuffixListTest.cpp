/*
 * Checks PublicSuffixList, which finds the registrable domain of a host from exact, wildcard and
 * exception rules on top of a built-in fallback set. A list can be built from raw file bytes, from
 * a path, or from the first existing of several locations, and it can also be taken from a
 * process-wide shared instance. PublicSuffixListPeer reads the stored rule sets, so the tests can
 * check how lines are split, trimmed, lower-cased and classified by their marks. registrableDomain
 * results pin how matching rules are ranked. Unreadable paths and invalid UTF-8 must leave exactly
 * the built-ins, and random bytes must keep every built-in and still give an answer.
 */
#include "scam/PublicSuffixList.h"
#include "support/PublicSuffixListPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace varnel {
namespace {

const std::filesystem::path fixtures = std::filesystem::path(VARNEL_FIXTURES_DIR) / "scam";
// The shipped list is reached from the fixtures directory by going two levels up and into the
// netfilter resources.
const std::filesystem::path shippedList =
    std::filesystem::path(VARNEL_FIXTURES_DIR) / ".." / ".." / "netfilter" / "resources" / "public_suffix_list.dat";

PublicSuffixList builtInOnly()
{
    // Empty bytes hold no rules, so only the built-in fallback suffixes remain.
    return PublicSuffixList::fromFileBytes("");
}

void expectOnlyBuiltIns(const PublicSuffixList& list)
{
    // There are as many exact rules as fallback suffixes, with no wildcard or exception rules, and
    // eight sample suffixes confirm the set's content.
    EXPECT_EQ(PublicSuffixListPeer::exactCount(list), PublicSuffixList::fallbackSuffixes.size());
    EXPECT_EQ(PublicSuffixListPeer::wildcardCount(list), 0u);
    EXPECT_EQ(PublicSuffixListPeer::exceptionCount(list), 0u);
    for (std::string_view suffix : {"com", "net", "org", "io", "co.uk", "org.uk", "com.au", "co.jp"}) {
        EXPECT_TRUE(PublicSuffixListPeer::exactContains(list, suffix)) << suffix;
    }
}

struct DomainCase {
    const char* host;
    const char* expected;
};

void expectDomains(const PublicSuffixList& list, const std::vector<DomainCase>& cases)
{
    for (const DomainCase& c : cases) {
        // The host is printed on failure so that the failing case is named.
        EXPECT_EQ(list.registrableDomain(c.host), c.expected) << "host: " << c.host;
    }
}

TEST(PublicSuffixList, BuiltInSuffixesDecideWithoutAFile)
{
    // A host with fewer than two labels, such as "localhost", ".com" or "...", comes back as
    // given. "co.uk" is itself a suffix and also comes back unchanged. A trailing dot is dropped
    // for "example.com." but kept for the bare "com.". Empty labels from extra dots are skipped.
    // The unknown "test" still counts as a one-label suffix, which gives "example.test".
    expectDomains(builtInOnly(), {
                                     {"localhost", "localhost"},
                                     {"", ""},
                                     {"shop.example.com", "example.com"},
                                     {"a.b.example.co.uk", "example.co.uk"},
                                     {"co.uk", "co.uk"},
                                     {"example.com.", "example.com"},
                                     {"com.", "com."},
                                     {".com", ".com"},
                                     {"...", "..."},
                                     {"a..example.com", "example.com"},
                                     {".a.example.com..", "example.com"},
                                     {"x.y.example.test", "example.test"},
                                     {"x.y.example.co.jp", "example.co.jp"},
                                     {"deep.er.shop.com.au", "shop.com.au"},
                                 });
}

// The fixture holds *.zz, !city.zz and shop.zz. Under *.zz every "b.zz" is a suffix, so "a.b.zz"
// is registrable and "b.zz" comes back as given. !city.zz cuts the suffix back to "zz", so deeper
// hosts reduce to "city.zz".
TEST(PublicSuffixList, WildcardAndExceptionRulesOfTheFixtureFile)
{
    const PublicSuffixList list(fixtures / "zz-rules-crlf.dat");
    expectDomains(list, {
                            {"a.b.zz", "a.b.zz"},
                            {"x.a.b.zz", "a.b.zz"},
                            {"b.zz", "b.zz"},
                            {"city.zz", "city.zz"},
                            {"x.city.zz", "city.zz"},
                            {"y.x.city.zz", "city.zz"},
                            {"a.b.example.co.uk", "example.co.uk"},
                            {"a.shop.zz", "a.shop.zz"},
                            {"b.a.shop.zz", "a.shop.zz"},
                        });
}

TEST(PublicSuffixList, FixtureFileRulesAreTrimmedLowerCasedAndStoredWithoutTheirMarks)
{
    const PublicSuffixList list(fixtures / "zz-rules-crlf.dat");
    EXPECT_TRUE(PublicSuffixListPeer::wildcardContains(list, "zz"));
    EXPECT_TRUE(PublicSuffixListPeer::exceptionsContain(list, "city.zz"));
    EXPECT_TRUE(PublicSuffixListPeer::exactContains(list, "shop.zz"));  // "SHOP.ZZ" between blanks and a no-break space
    EXPECT_TRUE(PublicSuffixListPeer::exactContains(list, "hosted.example"));  // private section loads like the rest
    EXPECT_TRUE(PublicSuffixListPeer::exactContains(list, "co.uk"));
    // Comments, blank lines and the CR of each CR LF leave nothing behind.
    EXPECT_EQ(PublicSuffixListPeer::exactCount(list), PublicSuffixList::fallbackSuffixes.size() + 2);
    EXPECT_EQ(PublicSuffixListPeer::wildcardCount(list), 1u);
    EXPECT_EQ(PublicSuffixListPeer::exceptionCount(list), 1u);
}

TEST(PublicSuffixList, CrLfFileLoadsTheSameRulesAsLf)
{
    std::string bytes = test::readFile(fixtures / "zz-rules-crlf.dat");
    ASSERT_NE(bytes.find("\r\n"), std::string::npos);
    // Dropping every CR gives the same text with LF breaks, and that text must yield identical
    // rule sets.
    std::erase(bytes, '\r');
    const PublicSuffixList withLf = PublicSuffixList::fromFileBytes(bytes);
    const PublicSuffixList withCrLf(fixtures / "zz-rules-crlf.dat");
    EXPECT_EQ(PublicSuffixListPeer::exactCount(withLf), PublicSuffixListPeer::exactCount(withCrLf));
    EXPECT_EQ(PublicSuffixListPeer::wildcardCount(withLf), PublicSuffixListPeer::wildcardCount(withCrLf));
    EXPECT_EQ(PublicSuffixListPeer::exceptionCount(withLf), PublicSuffixListPeer::exceptionCount(withCrLf));
    for (std::string_view rule : {"shop.zz", "hosted.example"}) {
        EXPECT_TRUE(PublicSuffixListPeer::exactContains(withLf, rule)) << rule;
    }
    EXPECT_TRUE(PublicSuffixListPeer::wildcardContains(withLf, "zz"));
    EXPECT_TRUE(PublicSuffixListPeer::exceptionsContain(withLf, "city.zz"));
}

TEST(PublicSuffixList, EveryLineBreakKindSeparatesRules)
{
    struct Break {
        const char* name;
        std::string bytes;
    };
    // Besides the ASCII controls, the list includes the Unicode breaks NEL, LS and PS as their
    // UTF-8 bytes.
    const Break breaks[] = {
        {"LF", "\n"}, {"CR", "\r"},        {"CR LF", "\r\n"},      {"VT", "\v"},
        {"FF", "\f"}, {"NEL", "\xC2\x85"}, {"LS", "\xE2\x80\xA8"}, {"PS", "\xE2\x80\xA9"},
    };
    for (const Break& b : breaks) {
        const PublicSuffixList list =
            PublicSuffixList::fromFileBytes("alpha.zz" + b.bytes + "*.beta.zz" + b.bytes + b.bytes + "!gamma.zz");
        EXPECT_TRUE(PublicSuffixListPeer::exactContains(list, "alpha.zz")) << b.name;
        EXPECT_TRUE(PublicSuffixListPeer::wildcardContains(list, "beta.zz")) << b.name;
        EXPECT_TRUE(PublicSuffixListPeer::exceptionsContain(list, "gamma.zz")) << b.name;
        // Only alpha.zz adds an exact rule, so the count is the fallback size plus one for every
        // kind of break.
        EXPECT_EQ(PublicSuffixListPeer::exactCount(list), PublicSuffixList::fallbackSuffixes.size() + 1) << b.name;
    }
}

TEST(PublicSuffixList, ByteOrderMarkIsNotPartOfTheFirstRule)
{
    // The UTF-8 byte order mark comes before the first rule and is dropped, so "first.zz" is
    // stored without it.
    const PublicSuffixList list = PublicSuffixList::fromFileBytes(
        "\xEF\xBB\xBF"
        "first.zz\nsecond.zz\n");
    EXPECT_TRUE(PublicSuffixListPeer::exactContains(list, "first.zz"));
    EXPECT_TRUE(PublicSuffixListPeer::exactContains(list, "second.zz"));
}

TEST(PublicSuffixList, HorizontalSpaceIsTrimmedButInnerTextStaysPartOfTheRule)
{
    struct Case {
        const char* line;
        const char* stored;
    };
    // Leading and trailing space separators, ASCII or Unicode, are trimmed. Anything inside the
    // line, including a space or a "//" after the rule, stays part of the rule.
    const Case cases[] = {
        {"  \tone.zz\t ", "one.zz"},
        {"\xE3\x80\x80two.zz\xE2\x80\x83", "two.zz"},  // ideographic space, em space
        {"\xC2\xA0three.zz\xE2\x80\xAF", "three.zz"},  // no-break space, narrow no-break space
        {"four.zz // trailing comment", "four.zz // trailing comment"},
        {"five .zz", "five .zz"},
        {"\xE2\x80\x8Bsix.zz", "\xE2\x80\x8Bsix.zz"},  // zero-width space is not a space separator
    };
    for (const Case& c : cases) {
        const PublicSuffixList list = PublicSuffixList::fromFileBytes(c.line);
        EXPECT_TRUE(PublicSuffixListPeer::exactContains(list, c.stored)) << c.line;
        // Each line adds exactly one exact rule.
        EXPECT_EQ(PublicSuffixListPeer::exactCount(list), PublicSuffixList::fallbackSuffixes.size() + 1) << c.line;
    }
}

TEST(PublicSuffixList, RulesAreLowerCasedWithTheFullUnicodeMapping)
{
    // Rules are stored lower-cased. İ becomes two code points and the final Σ becomes ς, which
    // shows a full mapping rather than a one-to-one one.
    const PublicSuffixList list = PublicSuffixList::fromFileBytes(
        "\xC3\x89XAMPLE.ZZ\n"                       // ÉXAMPLE.ZZ
        "*.\xC4\xB0L.ZZ\n"                          // *.İL.ZZ
        "!ZZ.\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\n");  // !ZZ.ΟΔΟΣ
    EXPECT_TRUE(PublicSuffixListPeer::exactContains(list, "\xC3\xA9xample.zz"));
    EXPECT_TRUE(PublicSuffixListPeer::wildcardContains(list, "i\xCC\x87l.zz"));  // İ becomes i and a combining dot
    EXPECT_TRUE(
        PublicSuffixListPeer::exceptionsContain(list, "zz.\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"));  // zz.οδος: final sigma
    // The wildcard rule makes "b" plus its two parent labels a suffix, so the four-label host is
    // registrable as a whole.
    EXPECT_EQ(list.registrableDomain("a.b.i\xCC\x87l.zz"), "a.b.i\xCC\x87l.zz");
}

TEST(PublicSuffixList, MarksCountOnlyWhenTheyAreWholeCharacters)
{
    // "!" carrying a combining accent is not the exception mark, so the line
    // is a plain rule; the same goes for a dot with an accent after "*".
    const PublicSuffixList list = PublicSuffixList::fromFileBytes("!\xCC\x81x.zz\n*.\xCC\x81y.zz\n/\xCC\x81/z\n");
    EXPECT_EQ(PublicSuffixListPeer::exceptionCount(list), 0u);
    EXPECT_EQ(PublicSuffixListPeer::wildcardCount(list), 0u);
    EXPECT_TRUE(PublicSuffixListPeer::exactContains(list, "!\xCC\x81x.zz"));
    EXPECT_TRUE(PublicSuffixListPeer::exactContains(list, "*.\xCC\x81y.zz"));
    EXPECT_TRUE(PublicSuffixListPeer::exactContains(list, "/\xCC\x81/z"));
}

TEST(PublicSuffixList, ScanOrderDecidesBetweenRules)
{
    struct Case {
        const char* file;
        const char* host;
        const char* expected;
    };
    const Case cases[] = {
        // The first exception met from the longest candidate wins outright,
        // even over a longer plain rule met before it.
        {"a.b.c\n!b.c\n", "q.a.b.c", "b.c"},
        // Among plain and wildcard matches the longest wins, whichever kind.
        {"c\n*.b.c\n", "x.a.b.c", "x.a.b.c"},
        {"*.c\na.b.c\n", "x.y.a.b.c", "y.a.b.c"},
        // A one-label exception still yields two labels.
        {"!zz\n", "a.zz", "a.zz"},
        {"!zz\n", "b.a.zz", "a.zz"},
        {"!zz\n", "zz", "zz"},
        // A longer exception beats the wildcard that covers it.
        {"*.zz\n!city.zz\n", "deep.x.city.zz", "city.zz"},
        // Rules are whole strings: no partial label matches.
        {"ample.zz\n", "x.example.zz", "example.zz"},
    };
    // Each list holds only the case's file plus the built-ins. In the last case no rule matches,
    // so "zz" is taken as the suffix and the answer is "example.zz".
    for (const Case& c : cases) {
        EXPECT_EQ(PublicSuffixList::fromFileBytes(c.file).registrableDomain(c.host), c.expected)
            << "file: " << c.file << " host: " << c.host;
    }
}

TEST(PublicSuffixList, TextThatIsNotUtf8LeavesExactlyTheBuiltIns)
{
    // A file with invalid UTF-8 is discarded as a whole.
    expectOnlyBuiltIns(PublicSuffixList(fixtures / "not-utf8.dat"));
    // Each string has a valid first line followed by invalid UTF-8, and even "a.zz" must not be
    // loaded.
    for (const char* bytes : {"a.zz\n\xC0\xAF", "a.zz\n\xED\xA0\x80", "a.zz\n\xF4\x90\x80\x80", "a.zz\n\xE2\x80"}) {
        expectOnlyBuiltIns(PublicSuffixList::fromFileBytes(bytes));
    }
}

TEST(PublicSuffixList, MissingOrUnreadableFileLeavesExactlyTheBuiltIns)
{
    test::TemporaryDirectory directory;
    expectOnlyBuiltIns(PublicSuffixList(directory.path() / "absent.dat"));
    expectOnlyBuiltIns(PublicSuffixList(directory.path()));  // a directory cannot be read as a file
    test::writeFile(directory.path() / "file", "x.zz\n");
    // A path below a regular file cannot be opened either.
    expectOnlyBuiltIns(PublicSuffixList(directory.path() / "file" / "below-a-file.dat"));
}

TEST(PublicSuffixList, ResourceComesFromTheFirstLocationWhereOneExists)
{
    test::TemporaryDirectory directory;
    const auto first = directory.path() / "first" / "public_suffix_list.dat";
    const auto second = directory.path() / "second.dat";
    test::writeFile(second, "*.second.zz\n");

    // The first location does not exist, so the second one is read.
    const PublicSuffixList fromSecond = PublicSuffixList::fromFirstExisting({first, second});
    EXPECT_TRUE(PublicSuffixListPeer::wildcardContains(fromSecond, "second.zz"));

    // Something that exists but cannot be read ends the search: no fallback
    // to a later location, only the built-ins.
    std::filesystem::create_directories(first);
    expectOnlyBuiltIns(PublicSuffixList::fromFirstExisting({first, second}));

    // When neither location exists, only the built-ins are left.
    expectOnlyBuiltIns(PublicSuffixList::fromFirstExisting({directory.path() / "nothing", directory.path() / "none"}));
}

TEST(PublicSuffixList, ResourceIsLookedForNextToTheExecutableFirst)
{
    const std::vector<std::filesystem::path> locations = PublicSuffixList::resourceLocations();
    ASSERT_EQ(locations.size(), 2u);
    // /proc/self/exe names the running executable on Linux, and the first location lies beside it.
    EXPECT_EQ(locations[0], std::filesystem::read_symlink("/proc/self/exe").parent_path() / "public_suffix_list.dat");
    // Only the file name of the second location and the name of its directory are checked.
    EXPECT_EQ(locations[1].filename(), "public_suffix_list.dat");
    EXPECT_EQ(locations[1].parent_path().filename(), "varnel");
}

TEST(PublicSuffixList, BuildPutsTheShippedListNextToTheFilterExecutable)
{
    // The build places a byte-identical copy of the shipped list next to the filter binary.
    const auto copy = std::filesystem::path(VARNEL_NETFILTER_BINARY).parent_path() / "public_suffix_list.dat";
    ASSERT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(test::readFile(copy), test::readFile(shippedList));
}

TEST(PublicSuffixList, ShippedListKeepsItsHeaderAndDecidesMultiLevelSuffixes)
{
    const std::string bytes = test::readFile(shippedList);
    // The list keeps its license header and its private section marker.
    EXPECT_TRUE(bytes.starts_with("// This Source Code Form is subject to the terms of the Mozilla Public"));
    EXPECT_NE(bytes.find("// ===BEGIN PRIVATE DOMAINS==="), std::string::npos);

    const PublicSuffixList list(shippedList);
    // Each result depends on the shipped file's content, and the trailing notes name the rule that
    // each case exercises.
    expectDomains(list, {
                            {"a.b.example.co.uk", "example.co.uk"},
                            {"www.user.github.io", "user.github.io"},  // private section
                            {"x.y.blogspot.com", "y.blogspot.com"},    // private section
                            {"a.b.ck", "a.b.ck"},                      // *.ck
                            {"x.a.b.ck", "a.b.ck"},
                            {"www.ck", "www.ck"},  // !www.ck
                            {"x.www.ck", "www.ck"},
                            {"a.b.c.kawasaki.jp", "b.c.kawasaki.jp"},    // *.kawasaki.jp
                            {"x.city.kawasaki.jp", "city.kawasaki.jp"},  // !city.kawasaki.jp
                            {"a.\xE4\xBE\x8B\xE5\xAD\x90.\xE5\x85\xAC\xE5\x8F\xB8.cn",
                             "\xE4\xBE\x8B\xE5\xAD\x90.\xE5\x85\xAC\xE5\x8F\xB8.cn"},  // 例子.公司.cn
                            {"a.example.test", "example.test"},
                        });
}

TEST(PublicSuffixList, SharedInstanceIsCreatedOnceForAllThreads)
{
    // Eight threads call shared() at once, and every one of them must get the same address.
    std::vector<const PublicSuffixList*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &PublicSuffixList::shared(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const PublicSuffixList* list : seen) {
        EXPECT_EQ(list, seen[0]);
    }
    // The shared list decides multi-level suffixes such as co.uk.
    EXPECT_EQ(seen[0]->registrableDomain("a.b.example.co.uk"), "example.co.uk");
}

// Labels of a host as the non-empty pieces between dots (ASCII hosts only).
std::vector<std::string> plainLabels(std::string_view host)
{
    std::vector<std::string> labels;
    std::size_t begin = 0;
    // Running i up to the size flushes the last label. For example, "a..b." gives "a" and "b",
    // because the empty pieces are skipped.
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (i > begin) {
                labels.emplace_back(host.substr(begin, i - begin));
            }
            begin = i + 1;
        }
    }
    return labels;
}

std::string randomText(std::mt19937& random, const std::vector<std::string>& pieces, std::size_t maxPieces)
{
    std::string text;
    // The piece count is uniform over 0 to maxPieces inclusive, so empty text also occurs.
    const std::size_t count = std::uniform_int_distribution<std::size_t>(0, maxPieces)(random);
    for (std::size_t i = 0; i < count; ++i) {
        text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    }
    return text;
}

TEST(PublicSuffixList, AnyBytesAsHostOrAsFileGiveAnAnswer)
{
    // The fixed seed makes every run see the same inputs, so a failure repeats.
    std::mt19937 random(20240611);
    // The dot is listed twice, which doubles its odds against each other piece.
    const std::vector<std::string> asciiPieces = {".", ".", "a", "b", "zz", "com", "co", "uk", "city", "x-y"};
    std::vector<std::string> anyPieces = asciiPieces;
    for (const char* piece : {"!",
                              "*.",
                              "//",
                              "\r",
                              "\n",
                              "\r\n",
                              "\v",
                              "\f",
                              " ",
                              "\t",
                              "\xC2\x85",
                              "\xE2\x80\xA8",
                              "\xE2\x80\xA9",
                              "\xC2\xA0",
                              "\xCC\x81",
                              "\xFF",
                              "\xC3",
                              "\xE2\x80",
                              "\xF0\x9F\x98\x80",
                              "\xC3\x89",
                              "\xCE\xA3"}) {
        anyPieces.emplace_back(piece);
    }
    // NUL is added on its own because a char* literal in the list above would end at it.
    anyPieces.emplace_back(std::string(1, '\0'));

    const PublicSuffixList fixture(fixtures / "zz-rules-crlf.dat");
    // Each round checks an ASCII host, a host made of any bytes, and a list built from random
    // bytes.
    for (int round = 0; round < 3000; ++round) {
        // ASCII hosts: the answer is made of the host's last labels.
        const std::string host = randomText(random, asciiPieces, 12);
        const std::string domain = fixture.registrableDomain(host);
        const std::vector<std::string> labels = plainLabels(host);
        // A host with fewer than two non-empty labels comes back unchanged.
        if (labels.size() < 2) {
            EXPECT_EQ(domain, host);
        } else {
            const std::vector<std::string> domainLabels = plainLabels(domain);
            // Otherwise the answer has at least two labels and no more than the host has, and
            // those labels are the host's last labels, in order.
            ASSERT_GE(domainLabels.size(), 2u) << host;
            ASSERT_LE(domainLabels.size(), labels.size()) << host;
            EXPECT_TRUE(std::equal(domainLabels.begin(), domainLabels.end(), labels.end() - domainLabels.size()))
                << host;
        }
        // Any bytes at all, as host and as file.
        const std::string anyHost = randomText(random, anyPieces, 16);
        // For arbitrary bytes only a bound holds: the answer is never longer than the host.
        EXPECT_LE(fixture.registrableDomain(anyHost).size(), anyHost.size());
        const PublicSuffixList fromNoise = PublicSuffixList::fromFileBytes(randomText(random, anyPieces, 40));
        // Random file bytes never cost a built-in suffix, even when they parse into no rule at
        // all.
        for (std::string_view suffix : PublicSuffixList::fallbackSuffixes) {
            EXPECT_TRUE(PublicSuffixListPeer::exactContains(fromNoise, suffix));
        }
        EXPECT_LE(fromNoise.registrableDomain(anyHost).size(), anyHost.size());
    }
}

}  // namespace
}  // namespace varnel
