/*
 * Tests SocketDiagnostics lookups, which map a flow tuple to the socket behind it with that
 * socket's cookie, inode and uid. It uses sockets this process opens itself on loopback. The cases
 * cover every kind of flow, the reversed tuple naming the receiving socket, a socket after it is
 * closed, and a protocol or family that lookup refuses.
 */
#include "platform/linux/attribution/SocketDiagnostics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "LoopbackFlow.h"

namespace varnel::linux_platform {
namespace {

using test::FlowKind;

TEST(SocketDiagnostics, FindsTheSendingSocketOfEachKindOfFlow)
{
    auto diagnostics = SocketDiagnostics::open();
    ASSERT_TRUE(diagnostics);
    for (const auto& c : test::kFlowCases) {
        test::LoopbackServer server(c.family, c.kind);
        auto client = test::startFlow(server, c.kind);
        auto found = diagnostics->lookup(test::flowOf(server, client));
        ASSERT_TRUE(found) << c.name;
        // The found cookie and inode must match those SO_COOKIE and fstat give for the client. The
        // uid must be this process's effective uid.
        EXPECT_EQ(found->cookie, client.cookie()) << c.name;
        EXPECT_EQ(found->inode, client.inode()) << c.name;
        EXPECT_EQ(found->uid, ::geteuid()) << c.name;
    }
}

TEST(SocketDiagnostics, TheSameFlowSeenFromTheOtherEndNamesTheReceivingSocket)
{
    // Both ends are local on loopback, so looking a flow up with its sides
    // swapped must find the receiver: the order of the sides matters, for UDP
    // as much as for TCP.
    auto diagnostics = SocketDiagnostics::open();
    ASSERT_TRUE(diagnostics);
    for (const auto& c : test::kFlowCases) {
        if (c.kind == FlowKind::tcp)
            continue;  // the receiving end of TCP is the accepted socket, not the listener
        test::LoopbackServer server(c.family, c.kind);
        auto client = test::startFlow(server, c.kind);
        auto flow = test::flowOf(server, client);
        auto sender = diagnostics->lookup(flow);
        auto receiver = diagnostics->lookup(test::reversed(flow));
        ASSERT_TRUE(sender && receiver) << c.name;
        EXPECT_EQ(sender->cookie, client.cookie()) << c.name;
        // For UDP the receiving end is the server's bound socket itself, so its cookie is the one
        // expected.
        EXPECT_EQ(receiver->cookie, server.socket.cookie()) << c.name;
    }
}

TEST(SocketDiagnostics, FindsNothingOnceTheSocketIsClosed)
{
    auto diagnostics = SocketDiagnostics::open();
    ASSERT_TRUE(diagnostics);
    for (int family : {AF_INET, AF_INET6}) {
        test::LoopbackServer server(family, FlowKind::udpConnected);
        auto client = test::startFlow(server, FlowKind::udpConnected);
        auto flow = test::flowOf(server, client);
        ASSERT_TRUE(diagnostics->lookup(flow));
        // Moving an empty Socket into the client gives up the owned descriptor. After that the
        // same flow must find nothing.
        client = test::Socket();
        EXPECT_FALSE(diagnostics->lookup(flow)) << family;
    }
}

TEST(SocketDiagnostics, LooksUpOnlyTcpAndUdpOverIpv4AndIpv6)
{
    auto diagnostics = SocketDiagnostics::open();
    ASSERT_TRUE(diagnostics);
    test::LoopbackServer server(AF_INET, FlowKind::tcp);
    auto client = test::startFlow(server, FlowKind::tcp);
    auto flow = test::flowOf(server, client);
    ASSERT_TRUE(diagnostics->lookup(flow));

    auto otherProtocol = flow;
    // SCTP in place of TCP, or AF_UNIX in place of AF_INET, on an otherwise matching tuple must
    // each give nothing.
    otherProtocol.protocol = IPPROTO_SCTP;
    EXPECT_FALSE(diagnostics->lookup(otherProtocol));
    auto otherFamily = flow;
    otherFamily.family = AF_UNIX;
    EXPECT_FALSE(diagnostics->lookup(otherFamily));
}

}  // namespace
}  // namespace varnel::linux_platform
