#include "events/Uuid.h"

#include <set>

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(UuidTest, RandomIdentifiersAreVersionFourAndDistinct)
{
    std::set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        Uuid uuid = Uuid::random();
        EXPECT_EQ(uuid.bytes[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes[8] >> 6, 2);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(UuidTest, ParsesEitherCaseAndWritesUpperCase)
{
    const char* const spellings[] = {
        "6a1f3c2e-9b4d-4e7a-8c11-2f0d5b9e7a31",
        "6A1F3C2E-9B4D-4E7A-8C11-2F0D5B9E7A31",
        "6a1F3c2E-9b4D-4e7A-8c11-2f0D5b9E7a31",
    };
    for (const char* text : spellings) {
        auto uuid = Uuid::parse(text);
        ASSERT_TRUE(uuid) << text;
        EXPECT_EQ(uuid->bytes[0], 0x6A);
        EXPECT_EQ(uuid->bytes[15], 0x31);
        EXPECT_EQ(uuid->uppercaseString(), "6A1F3C2E-9B4D-4E7A-8C11-2F0D5B9E7A31");
    }
    Uuid random = Uuid::random();
    EXPECT_EQ(Uuid::parse(random.uppercaseString()), random);
}

TEST(UuidTest, RejectsAnythingButTheCanonicalForm)
{
    const char* const texts[] = {
        "",
        "6A1F3C2E-9B4D-4E7A-8C11-2F0D5B9E7A3",
        "6A1F3C2E-9B4D-4E7A-8C11-2F0D5B9E7A311",
        "6A1F3C2E9B4D-4E7A-8C11-2F0D5B9E7A31-",
        "6A1F3C2E-9B4D-4E7A-8C11+2F0D5B9E7A31",
        "6A1F3C2G-9B4D-4E7A-8C11-2F0D5B9E7A31",
        "{6A1F3C2E-9B4D-4E7A-8C11-2F0D5B9E7A3}",
        "6A1F3C2E9B4D4E7A8C112F0D5B9E7A31",
        " 6A1F3C2E-9B4D-4E7A-8C11-2F0D5B9E7A3",
    };
    for (const char* text : texts) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

}  // namespace
}  // namespace varnel
