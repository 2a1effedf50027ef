#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace varnel::test {

// A child program with pipes to its standard input and output, for tests
// that need flows or processes owned by someone other than the test.
class ClientProcess {
public:
    // Starts argv[0] with the given arguments. Fails the current test (and
    // gives an object whose pid() is -1) when the program cannot be started.
    explicit ClientProcess(const std::vector<std::string>& argv);
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    pid_t pid() const { return pid_; }
    // One line of the child's standard output, without the newline; empty
    // when the child closed it first.
    std::string readLine();
    // Lets a waiting test client finish: closes its standard input.
    void release();
    // Waits for the child; its exit status, or -1 when it did not exit.
    int wait();

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool waited_ = false;
};

}  // namespace varnel::test
