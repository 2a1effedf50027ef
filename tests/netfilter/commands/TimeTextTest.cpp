/*
 * Checks formatLocalTime, which writes an instant as local ISO 8601 text with the zone's offset,
 * and parseTimeArgument, which reads a --since value either as a count of units before now or as
 * an ISO date and time. TwoOffsetZone supplies a zone whose offset changes, to show that both
 * functions use the offset in force at the instant concerned.
 */
#include "commands/TimeText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varnel {
namespace {

// 2027-01-15T08:00:00Z
constexpr double kNow = 1'800'000'000;

// A zone with summer time for tests: +01:00, and +02:00 from 2027-03-28T01:00Z
// to 2027-10-31T01:00Z (the European rule for that year).
class TwoOffsetZone final : public TimeZone {
public:
    static constexpr std::int64_t kSummerStart = 1806195600;  // 2027-03-28T01:00:00Z
    static constexpr std::int64_t kSummerEnd = 1824944400;    // 2027-10-31T01:00:00Z

    // Summer runs from kSummerStart inclusive to kSummerEnd exclusive.
    int offsetSecondsAt(std::int64_t unixSeconds) const override
    {
        return unixSeconds >= kSummerStart && unixSeconds < kSummerEnd ? 7200 : 3600;
    }
};

TEST(TimeTextTest, FormatsLocalTimeWithTheZonesOffset)
{
    struct Case {
        double unixSeconds;
        int offset;
        const char* expected;
    };
    // Fractions of a second are dropped downward: kNow + 0.999 shows the whole second, and -1.5
    // becomes two seconds before the epoch rather than one.
    const Case cases[] = {
        {kNow, 0, "2027-01-15T08:00:00+00:00"},
        {kNow + 0.999, 7200, "2027-01-15T10:00:00+02:00"},
        {kNow, -5 * 3600, "2027-01-15T03:00:00-05:00"},
        {kNow, 5 * 3600 + 1800, "2027-01-15T13:30:00+05:30"},
        {kNow - 9 * 3600, -3600, "2027-01-14T22:00:00-01:00"},
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {-1.5, 0, "1969-12-31T23:59:58+00:00"},
        {951782400, 0, "2000-02-29T00:00:00+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatLocalTime(c.unixSeconds, FixedOffsetTimeZone(c.offset)), c.expected) << c.unixSeconds;
    }
}

TEST(TimeTextTest, FollowsAZoneWhoseOffsetChanges)
{
    const TwoOffsetZone zone;
    EXPECT_EQ(formatLocalTime(TwoOffsetZone::kSummerStart - 1, zone), "2027-03-28T01:59:59+01:00");
    // At the switch the local clock jumps from 01:59:59 to 03:00:00, so the hour 02 never appears.
    EXPECT_EQ(formatLocalTime(TwoOffsetZone::kSummerStart, zone), "2027-03-28T03:00:00+02:00");
}

TEST(TimeTextTest, WritesInstantsBeyondTheCalendarAsSeconds)
{
    // Instants the calendar text cannot hold fall back to the number itself, keeping a fraction
    // when there is one.
    EXPECT_EQ(formatLocalTime(1e300, FixedOffsetTimeZone(0)), "1e+300");
    EXPECT_EQ(formatLocalTime(-1e12, FixedOffsetTimeZone(0)), "-1000000000000");
    EXPECT_EQ(formatLocalTime(253402300800.5, FixedOffsetTimeZone(0)), "253402300800.5");
}

TEST(TimeTextTest, ReadsRelativeAndIsoTimes)
{
    const FixedOffsetTimeZone plusTwo(7200);
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // A relative value is a number and one of s, m, h or d, subtracted from now. An offset may be
    // Z, +hh:mm, +hhmm or a bare signed hour. Text without an offset is local time, so a date
    // alone means local midnight, 10 hours before kNow at +02:00.
    const Case cases[] = {
        {"30s", kNow - 30},
        {"10m", kNow - 600},
        {"2h", kNow - 7200},
        {"3d", kNow - 3 * 86400},
        {"0m", kNow},
        {"2027-01-15T08:00:00Z", kNow},
        {"2027-01-15T10:00:00+02:00", kNow},
        {"2027-01-15T10:00:00+0200", kNow},
        {"2027-01-15T03:00-05", kNow},
        {"2027-01-15T08:00:00.25Z", kNow + 0.25},
        {"2027-01-15 10:00:00", kNow},  // local, +02:00
        {"2027-01-15T10:00", kNow},
        {"2027-01-15", kNow - 10 * 3600},  // local midnight, 2027-01-14T22:00:00Z
        {"", std::nullopt},
        {"10", std::nullopt},
        {"m", std::nullopt},
        {"-10m", std::nullopt},
        {"10y", std::nullopt},
        {"yesterday", std::nullopt},
        {"2027-02-29", std::nullopt},
        {"2027-13-01", std::nullopt},
        {"2027-01-15T24:00", std::nullopt},
        {"2027-01-15T10:60", std::nullopt},
        {"2027-01-15T10:00:00+25:00", std::nullopt},
        {"2027-01-15T10:00:00.", std::nullopt},
        {"2027-01-15T10", std::nullopt},
        {"2027-1-15", std::nullopt},
        {"2027-01-15T10:00:00+02:00 trailing", std::nullopt},
    };
    for (const auto& c : cases) {
        // Invalid input gives nullopt rather than a guess: impossible dates and times, offsets out
        // of range, a lone trailing dot, a missing minute, a one-digit month or trailing text.
        EXPECT_EQ(parseTimeArgument(c.text, kNow, plusTwo), c.expected) << c.text;
    }
}

TEST(TimeTextTest, ReadsLocalTimesWithTheOffsetOfTheirOwnDate)
{
    const TwoOffsetZone zone;
    // Winter: +01:00; summer: +02:00.
    EXPECT_EQ(parseTimeArgument("2027-01-15T09:00", kNow, zone), kNow);
    // Each local time takes the offset of its own date, not the offset of now, so 12:00 in summer
    // is read at +02:00.
    EXPECT_EQ(parseTimeArgument("2027-07-01T12:00", kNow, zone), 1814436000);  // 2027-07-01T10:00:00Z
}

}  // namespace
}  // namespace varnel
