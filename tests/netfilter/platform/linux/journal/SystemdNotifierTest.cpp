/*
 * Checks that SystemdNotifier sends READY, STATUS and STOPPING messages as datagrams to the socket
 * named by NOTIFY_SOCKET, and that each call returns false when that variable is unset.
 * FakeServiceManager binds a Unix datagram socket, exports its path for as long as it lives and
 * reads queued datagrams without blocking. This lets a test check the exact text and order of each
 * message after the notifier calls have returned.
 */
#include "platform/linux/journal/SystemdNotifier.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace varnel::linux_platform {
namespace {

// Plays the service manager: a datagram socket in a temporary directory
// named by NOTIFY_SOCKET while the object lives.
class FakeServiceManager {
public:
    FakeServiceManager()
    {
        path_ = (directory_.path() / "notify").string();
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Zeroed first, so strncpy, which copies at most one byte less than sun_path holds, leaves
        // a terminating zero even when a path is cut short.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    }
    ~FakeServiceManager()
    {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(socket_);
    }

    // The next message, or "" when none is waiting.
    std::string nextMessage()
    {
        char buffer[512];
        // MSG_DONTWAIT makes recv fail at once on an empty queue, and that failure comes back as
        // ""; a datagram longer than 512 bytes would arrive truncated.
        ssize_t got = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

private:
    test::TemporaryDirectory directory_;
    std::string path_;
    int socket_ = -1;
};

TEST(SystemdNotifierTest, WithoutAServiceManagerNothingIsSent)
{
    ::unsetenv("NOTIFY_SOCKET");
    SystemdNotifier notifier;
    EXPECT_FALSE(SystemdNotifier::isSupervised());
    EXPECT_FALSE(notifier.ready());
    EXPECT_FALSE(notifier.status("running"));
    EXPECT_FALSE(notifier.stopping());
}

TEST(SystemdNotifierTest, ReadinessStatusAndStoppingReachTheServiceManager)
{
    FakeServiceManager manager;
    SystemdNotifier notifier;
    EXPECT_TRUE(SystemdNotifier::isSupervised());

    EXPECT_TRUE(notifier.ready());
    // The newline is expected to arrive as a space, so status text cannot add a READY=1 line of
    // its own.
    EXPECT_TRUE(notifier.status("2 queues bound\nREADY=1"));
    EXPECT_TRUE(notifier.stopping());

    EXPECT_EQ(manager.nextMessage(), "READY=1");
    EXPECT_EQ(manager.nextMessage(), "STATUS=2 queues bound READY=1");
    EXPECT_EQ(manager.nextMessage(), "STOPPING=1");
    // An empty read here shows that exactly three datagrams were sent, in call order.
    EXPECT_EQ(manager.nextMessage(), "");
}

}  // namespace
}  // namespace varnel::linux_platform
