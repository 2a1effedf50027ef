/*
 * Checks three text helpers used to show events: printableText escaping what a terminal would act
 * on, destinationText joining host and port, and eventJsonLine writing one JSON line with invalid
 * UTF-8 replaced.
 */
#include "commands/EventText.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(EventTextTest, PrintableTextEscapesWhatATerminalWouldObey)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    // Each escaped byte appears as uppercase \xHH. A C1 control such as U+009B is escaped byte by
    // byte, while valid multibyte text and U+00A0 pass through unchanged.
    const Case cases[] = {
        {"www.example.com", "www.example.com"},
        {"bücher.example", "bücher.example"},
        {"\x1b[31mred", "\\x1B[31mred"},
        {"bell\a", "bell\\x07"},
        {"del\x7f", "del\\x7F"},
        {"csi\xc2\x9b", "csi\\xC2\\x9B"},  // U+009B, the one-character CSI
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},  // U+00A0 is printable
        {"bad\xff\xfe", "bad\\xFF\\xFE"},  // not UTF-8
        {"cut\xe2\x82", "cut\\xE2\\x82"},  // a sequence cut short
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printableText(c.text), c.shown);
    }
}

TEST(EventTextTest, DestinationBracketsIpv6AddressesBeforeAPort)
{
    NetworkBlockEvent event;
    event.host = "2001:db8::1";
    event.port = 443;
    EXPECT_EQ(destinationText(event), "[2001:db8::1]:443");
    event.port.reset();
    EXPECT_EQ(destinationText(event), "2001:db8::1");
    event.host = "example.org";
    // A port of 0 that is present is still printed; only an absent port drops the suffix.
    event.port = 0;
    EXPECT_EQ(destinationText(event), "example.org:0");
}

TEST(EventTextTest, JsonLineReplacesTextThatIsNotUtf8)
{
    NetworkBlockEvent event;
    event.host = "bad\xff.example";
    event.reason = "unusualPort";
    const std::string line = eventJsonLine(event, FixedOffsetTimeZone(0));
    // EF BF BD is U+FFFD, the replacement character, standing where the invalid byte was.
    EXPECT_NE(line.find("bad\xef\xbf\xbd.example"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace varnel
