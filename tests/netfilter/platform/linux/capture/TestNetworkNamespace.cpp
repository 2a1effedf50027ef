/*
 * Makes a uniquely named network namespace with the ip tool and moves the calling thread into it.
 * It keeps a descriptor of the thread's former namespace so that the destructor can move back and
 * delete the namespace it made. If entering fails after the namespace is added, the code closes
 * what it opened and deletes the namespace.
 */
#include "TestNetworkNamespace.h"

#include "platform/linux/capture/FirewallRules.h"
#include "support/TestSupport.h"

#include <atomic>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace varnel::test {

std::unique_ptr<TestNetworkNamespace> TestNetworkNamespace::enterNewWithLegacyIptables(std::string& whyNot)
{
    // Checked before anything is made, so a missing tool leaves no namespace behind.
    if (!linux_platform::findFirewallTool("iptables-legacy")) {
        whyNot = "iptables-legacy is not installed";
        return nullptr;
    }
    return enterNew(whyNot);
}

std::unique_ptr<TestNetworkNamespace> TestNetworkNamespace::enterNew(std::string& whyNot)
{
    // Together with the process id, this keeps names apart between tests in one process and
    // between processes.
    static std::atomic<int> counter{0};
    if (::geteuid() != 0) {
        whyNot = "needs root to make a network namespace";
        return nullptr;
    }
    std::string name = "varnel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const std::string ip = systemTool("ip");
    auto added = runProgram({ip, "netns", "add", name});
    if (added.exitStatus != 0) {
        whyNot = "ip netns add failed: " + added.err;
        return nullptr;
    }
    auto up = runProgram({ip, "-n", name, "link", "set", "lo", "up"});
    // Opened before setns, because afterwards this path would name the new namespace; thread-self
    // matters because setns moves only the calling thread.
    int former = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (up.exitStatus != 0 || former < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
        whyNot = "could not enter the namespace " + name;
        if (former >= 0) {
            ::close(former);
        }
        if (target >= 0) {
            ::close(target);
        }
        // The namespace was already added, so it has to be deleted here.
        runProgram({ip, "netns", "delete", name});
        return nullptr;
    }
    ::close(target);
    return std::unique_ptr<TestNetworkNamespace>(new TestNetworkNamespace(name, former));
}

TestNetworkNamespace::~TestNetworkNamespace()
{
    ::setns(former_, CLONE_NEWNET);
    ::close(former_);
    runProgram({systemTool("ip"), "netns", "delete", name_});
}

}  // namespace varnel::test
