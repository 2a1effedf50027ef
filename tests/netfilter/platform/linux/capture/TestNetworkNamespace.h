#pragma once

#include <memory>
#include <string>

namespace varnel::test {

// A network namespace of the test's own ("varnel-test-<pid>-<n>", loopback
// up) that the calling thread enters. Threads and programs the thread starts
// afterwards live in it too. The destructor returns the thread to its former
// namespace and deletes the one it made, also when the test failed.
class TestNetworkNamespace {
public:
    // Nothing, with the reason in `whyNot`, when not root or namespaces
    // cannot be made here.
    static std::unique_ptr<TestNetworkNamespace> enterNew(std::string& whyNot);
    // The same, and nothing as well when iptables-legacy is not installed.
    static std::unique_ptr<TestNetworkNamespace> enterNewWithLegacyIptables(std::string& whyNot);
    ~TestNetworkNamespace();
    TestNetworkNamespace(const TestNetworkNamespace&) = delete;
    TestNetworkNamespace& operator=(const TestNetworkNamespace&) = delete;

    const std::string& name() const { return name_; }

private:
    TestNetworkNamespace(std::string name, int formerNamespace) : name_(std::move(name)), former_(formerNamespace) {}
    std::string name_;
    int former_;
};

}  // namespace varnel::test
