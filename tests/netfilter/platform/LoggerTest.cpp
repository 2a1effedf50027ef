/*
 * Tests Logger and formatLogMessage: a printf-like format is filled from LogArgument values, each
 * marked public or private. Private strings print as "<private>" unless setLogPrivateData is on,
 * and records reach the sink with their level and category.
 */
#include "platform/Logger.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(LoggerTest, StringsArePrivateUnlessPrivateDataIsLogged)
{
    auto sink = std::make_shared<CapturingLogSink>();
    // The sink keeps every record, so the test can read back the formatted messages; the second
    // constructor argument becomes each record's category.
    Logger logger("com.tevanor.varnel.VarnelNetFilter", "NetworkBlocklist", sink);
    // Traced: %ld gives 42, the private host gives <private>, %d prints the public string "ok" as
    // is, and %% gives one %, so the message is "rule version 42 from <private> (ok%)".
    logger.info(
        "rule version %ld from %s (%d%%)",
        {LogArgument::publicInteger(42), LogArgument::privateString("host.example"), LogArgument::publicString("ok")});
    // With private data switched on, the private "a" is printed as is.
    setLogPrivateData(true);
    logger.error("%s and %s", {LogArgument::privateString("a"), LogArgument::publicString("b")});
    // Switched back off so later tests see the default redaction.
    setLogPrivateData(false);

    auto records = sink->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "rule version 42 from <private> (ok%)");
    EXPECT_EQ(records[0].level, LogLevel::info);
    EXPECT_EQ(records[0].category, "NetworkBlocklist");
    EXPECT_EQ(records[1].message, "a and b");
    EXPECT_EQ(records[1].level, LogLevel::error);
}

TEST(LoggerTest, FormatWithTooFewArgumentsOrStrayPercentDoesNotFail)
{
    // A conversion with no argument left prints "(null)"; an unknown conversion such as %q and a
    // trailing % are copied unchanged.
    EXPECT_EQ(formatLogMessage("%s %s", {LogArgument::publicString("x")}), "x (null)");
    EXPECT_EQ(formatLogMessage("100% %q end%", {}), "100% %q end%");
}

}  // namespace
}  // namespace varnel
