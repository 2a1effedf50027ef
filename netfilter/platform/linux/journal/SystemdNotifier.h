#pragma once

#include <string_view>

namespace varnel::linux_platform {

// Tells the service manager how the daemon is doing (Type=notify units).
// Each call returns true when the message was sent, false when there is no
// manager to tell (NOTIFY_SOCKET unset: then nothing happens) or it could
// not be sent. Thread-safe.
class SystemdNotifier {
public:
    // READY=1: the filter sees flows.
    bool ready() const;
    // STOPPING=1: shutting down; the manager waits for the exit.
    bool stopping() const;
    // STATUS=...: one line for `systemctl status`. Line breaks become
    // spaces, so the text cannot add assignments of its own.
    bool status(std::string_view text) const;

    // Whether a manager listens (NOTIFY_SOCKET is set).
    static bool isSupervised();

private:
    static bool send(const std::string& state);
};

}  // namespace varnel::linux_platform
