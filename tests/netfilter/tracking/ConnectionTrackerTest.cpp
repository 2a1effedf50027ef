#include "tracking/ConnectionTracker.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ConnectionTrackerPeer.h"

namespace varnel {

namespace {

class ConnectionTrackerTest : public ::testing::Test {
protected:
    ManualClock clock{1'000'000};
    ConnectionTracker tracker{clock};

    bool record(const std::string& host, const std::string& app = "org.app")
    {
        return tracker.recordConnection(app, host);
    }
};

TEST_F(ConnectionTrackerTest, ThresholdsAreMoreThanFiftyHostsAndMoreThanAHundredConnections)
{
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(record("host" + std::to_string(i) + ".example"));
    }
    EXPECT_TRUE(record("host100.example"));
    // Once past the thresholds every further connection answers true.
    EXPECT_TRUE(record("host0.example"));
}

TEST_F(ConnectionTrackerTest, ManyConnectionsToFewHostsAreNotUnusual)
{
    for (int i = 0; i < 101; ++i) {
        EXPECT_FALSE(record("host" + std::to_string(i % 50) + ".example"));
    }
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(record("one.example", "org.other"));
    }
}

TEST_F(ConnectionTrackerTest, ManyHostsWithinAHundredConnectionsAreNotUnusual)
{
    // 60 distinct hosts, but only 100 connections.
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(record("host" + std::to_string(i % 60) + ".example"));
    }
}

TEST_F(ConnectionTrackerTest, HostsAreComparedCaseSensitively)
{
    for (int i = 0; i < 49; ++i) {
        record("host" + std::to_string(i) + ".example");
    }
    for (int i = 0; i < 51; ++i) {
        record("shop.example");
    }
    EXPECT_FALSE(record("shop.example"));  // 101 connections, 50 hosts
    EXPECT_TRUE(record("Shop.Example"));   // a 51st distinct host
}

TEST_F(ConnectionTrackerTest, EntryExactlyThreeHundredSecondsOldIsStillCounted)
{
    for (int i = 0; i < 100; ++i) {
        record("host" + std::to_string(i) + ".example");
    }
    clock.advance(300);
    EXPECT_TRUE(record("late.example"));
    EXPECT_EQ(ConnectionTrackerPeer::connectionCount(tracker, "org.app"), 101u);
}

TEST_F(ConnectionTrackerTest, EntriesOlderThanTheWindowAreDroppedOnTheNextConnection)
{
    for (int i = 0; i < 100; ++i) {
        record("host" + std::to_string(i) + ".example");
    }
    clock.advance(300.001);
    EXPECT_FALSE(record("late.example"));
    EXPECT_EQ(ConnectionTrackerPeer::connectionCount(tracker, "org.app"), 1u);
}

TEST_F(ConnectionTrackerTest, WindowKeepsTheNewestThousandEntries)
{
    for (int i = 0; i < 1001; ++i) {
        clock.advance(0.01);
        record(i == 0 ? std::string("first.example") : "host" + std::to_string(i % 10) + ".example");
    }
    EXPECT_EQ(ConnectionTrackerPeer::connectionCount(tracker, "org.app"), 1000u);
    // The oldest entry, the only one to first.example, is gone: 10 hosts
    // left, so 40 more make 50 and only the 41st passes the threshold.
    for (int i = 0; i < 40; ++i) {
        EXPECT_FALSE(record("new" + std::to_string(i) + ".example")) << i;
    }
    EXPECT_TRUE(record("new40.example"));
    EXPECT_EQ(ConnectionTrackerPeer::connectionCount(tracker, "org.app"), 1000u);
}

TEST_F(ConnectionTrackerTest, ApplicationsHaveSeparateWindows)
{
    for (int i = 0; i < 100; ++i) {
        record("host" + std::to_string(i) + ".example", "org.one");
    }
    EXPECT_FALSE(record("host100.example", "org.two"));
    EXPECT_TRUE(record("host100.example", "org.one"));
}

TEST_F(ConnectionTrackerTest, ClockSetBackKeepsEntriesUntilTheyAreOldEnough)
{
    // Entries recorded at t, then at t-1000 after the clock was set back.
    // At t-299 the entries dated t-1000 have aged out although they sit
    // behind newer ones in the list; those dated t (in the future) stay.
    for (int i = 0; i < 60; ++i) {
        record("a" + std::to_string(i) + ".example");
    }
    clock.advance(-1000);
    for (int i = 0; i < 60; ++i) {
        record("b" + std::to_string(i) + ".example");
    }
    EXPECT_EQ(ConnectionTrackerPeer::connectionCount(tracker, "org.app"), 120u);
    clock.advance(1000 - 299);
    EXPECT_FALSE(record("c.example"));
    EXPECT_EQ(ConnectionTrackerPeer::connectionCount(tracker, "org.app"), 61u);
    for (int i = 0; i < 39; ++i) {
        EXPECT_FALSE(record("d" + std::to_string(i) + ".example"));
    }
    EXPECT_TRUE(record("d39.example"));
    clock.advance(300 + 299 + 0.5);  // now t+300.5: everything is old
    EXPECT_FALSE(record("e.example"));
    EXPECT_EQ(ConnectionTrackerPeer::connectionCount(tracker, "org.app"), 1u);
}

}  // namespace
}  // namespace varnel
