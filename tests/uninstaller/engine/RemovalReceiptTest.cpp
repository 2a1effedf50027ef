/*
 * Tests RemovalReceipt::parse: any JSON object is a receipt. A failures value that is not an array
 * made only of strings falls back to an empty list, and a restartRequired that is not a boolean
 * falls back to false; neither rejects the receipt.
 */
#include "engine/RemovalReceipt.h"

#include <gtest/gtest.h>

using namespace varnel::uninstaller;

TEST(RemovalReceiptTest, ReadsFailuresAndRestartFlagWithTheirFallbacks)
{
    const struct {
        const char* json;
        QStringList failures;
        bool restartRequired;
    } cases[] = {
        {R"({"failures":[],"restartRequired":true})", {}, true},
        {R"({})", {}, false},
        {R"({"failures":["Network filter","Helper"]})", {"Network filter", "Helper"}, false},
        {R"({"failures":"Network filter"})", {}, false},
        {R"({"failures":["Network filter",3]})", {}, false},
        {R"({"restartRequired":"yes","other":1})", {}, false},
        {R"({"restartRequired":1})", {}, false},
    };
    for (const auto& c : cases) {
        const auto receipt = RemovalReceipt::parse(c.json);
        ASSERT_TRUE(receipt) << c.json;
        EXPECT_EQ(receipt->failures, c.failures) << c.json;
        EXPECT_EQ(receipt->restartRequired, c.restartRequired) << c.json;
    }
}

TEST(RemovalReceiptTest, AnythingButAJsonObjectIsNoReceipt)
{
    // Arrays, strings, numbers, empty input, cut-off JSON and text after the object all give no
    // receipt.
    for (const char* bytes : {"[]", "\"text\"", "42", "", "{\"failures\":[", "{} trailing"}) {
        EXPECT_FALSE(RemovalReceipt::parse(bytes)) << bytes;
    }
}
