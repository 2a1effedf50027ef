// The preparation handshake with the real fixture main application.
#include "support/RealWorld.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;

namespace {

const QString noResult =
    QStringLiteral("Varnel could not safely prepare for removal:\nVarnel did not return a removal result.");

struct Handshake {
    std::optional<RunError> error;
    QStringList trace;
    std::string log;
    bool restartRequired = false;
    bool receiptLeft = true;
    std::vector<qint64> pauses;
};

Handshake handshake(const std::vector<std::string>& behaviour, const std::optional<std::string>& staleReceipt = {})
{
    RealWorld real;
    setFixtureBehaviour(real.world.application, behaviour);
    if (staleReceipt) {
        writeFile(real.receiptPath().toStdString(), *staleReceipt);
    }
    auto model = real.makeModel();
    Handshake result;
    result.error = QCoro::waitFor(model->prepareForRemoval(real.world.qapplication()));
    result.trace = real.traceMessages();
    result.log = fixtureLog(real.world.application);
    result.restartRequired = model->restartRequired();
    result.receiptLeft = QFile::exists(real.receiptPath());
    result.pauses = real.sleeper.pauses;
    // Nothing of the world may still run once the handshake is over.
    EXPECT_TRUE(serveEventsUntil([&] {
        return real.linuxPlatform.platform(real.sleeper, real.terminator, real.output)
            .runningApplications.runningApplications(QStringLiteral("com.tevanor.varnel"))
            .empty();
    }));
    return result;
}

}  // namespace

TEST(HandshakeTest, ReceiptWrittenByAnInstanceThatExitsIsAcceptedWithoutForce)
{
    const Handshake h = handshake({});
    EXPECT_FALSE(h.error);
    EXPECT_TRUE(h.trace.contains(QStringLiteral("Removal receipt appeared")));
    EXPECT_TRUE(h.trace.contains(QStringLiteral("Parsed removal receipt with 0 failure(s)")));
    // A real instance may still be on its way out when its receipt is seen,
    // and then gets the polite request (the engine tests pin down the case of
    // one that has already gone); it never needs the forced one.
    EXPECT_FALSE(h.trace.contains(QStringLiteral("Force terminating maintenance process")));
    EXPECT_FALSE(h.receiptLeft);
}

TEST(HandshakeTest, InstanceThatKeepsRunningGetsThePoliteThenTheForcedRequest)
{
    const Handshake h = handshake({"keep-running", "ignore-sigterm"});
    EXPECT_FALSE(h.error);
    const qsizetype polite =
        h.trace.indexOf(QStringLiteral("Maintenance process still running after receipt wait; requesting termination"));
    ASSERT_GE(polite, 0);
    EXPECT_EQ(h.trace.value(polite + 1), QStringLiteral("Force terminating maintenance process"));
    EXPECT_NE(h.log.find("receipt written\nSIGTERM\n"), std::string::npos);
    // Thirty checks with a pause after each before the forced request.
    ASSERT_GE(h.pauses.size(), 30u);
    EXPECT_EQ(std::vector<qint64>(h.pauses.end() - 30, h.pauses.end()), std::vector<qint64>(30, 100));
    EXPECT_FALSE(h.receiptLeft);
}

TEST(HandshakeTest, InstanceThatExitsWithoutAReceiptFailsWithinTheGracePeriod)
{
    const Handshake h = handshake({"exit-early"});
    ASSERT_TRUE(h.error);
    EXPECT_EQ(describe(*h.error), noResult);
    EXPECT_TRUE(h.trace.contains(QStringLiteral("Maintenance process terminated before receipt was observed")));
    ASSERT_FALSE(h.pauses.empty());
    EXPECT_EQ(h.pauses.back(), 200);
    // Long before the minute of waiting for a receipt is over.
    EXPECT_LT(h.pauses.size(), 300u);
    EXPECT_FALSE(h.receiptLeft);
}

TEST(HandshakeTest, StaleReceiptIsRemovedBeforeTheLaunch)
{
    const Handshake h = handshake({"exit-early"}, std::string(R"({"failures":[]})"));
    ASSERT_TRUE(h.error);
    EXPECT_EQ(describe(*h.error), noResult);
    EXPECT_FALSE(h.receiptLeft);
}

TEST(HandshakeTest, ReceiptWithFailuresStopsWithTheirLinesAndKeepsTheRestartFlag)
{
    const Handshake h = handshake({"failure Network filter is still active", "failure Login item", "restart-required"});
    ASSERT_TRUE(h.error);
    EXPECT_EQ(describe(*h.error), QStringLiteral("Varnel could not safely prepare for removal:\n"
                                                 "Network filter is still active\nLogin item"));
    EXPECT_TRUE(h.restartRequired);
    EXPECT_TRUE(h.trace.contains(QStringLiteral("Parsed removal receipt with 2 failure(s)")));
    EXPECT_FALSE(h.receiptLeft);
}

TEST(HandshakeTest, ReceiptThatIsNotAnObjectIsNoResult)
{
    const Handshake h = handshake({"receipt-not-object"});
    ASSERT_TRUE(h.error);
    EXPECT_EQ(describe(*h.error), noResult);
    EXPECT_FALSE(h.receiptLeft);
}

TEST(HandshakeTest, InstanceThatNeverAnswersIsEndedAfterAMinute)
{
    const Handshake h = handshake({"no-receipt"});
    ASSERT_TRUE(h.error);
    EXPECT_EQ(describe(*h.error), noResult);
    EXPECT_TRUE(h.trace.contains(
        QStringLiteral("Maintenance process still running after receipt wait; requesting termination")));
    EXPECT_NE(h.log.find("SIGTERM"), std::string::npos);
    // 600 checks, each followed by a pause, then the ending.
    EXPECT_GE(h.pauses.size(), 600u);
    EXPECT_FALSE(h.receiptLeft);
}
