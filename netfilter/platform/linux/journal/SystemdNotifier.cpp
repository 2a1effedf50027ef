/*
 * Sends state assignments to the service manager through sd_notify; ready, stopping and status
 * each build one line and hand it to send.
 */
#include "platform/linux/journal/SystemdNotifier.h"

#include <cstdlib>
#include <string>

#include <systemd/sd-daemon.h>

namespace varnel::linux_platform {

bool SystemdNotifier::ready() const
{
    return send("READY=1");
}

bool SystemdNotifier::stopping() const
{
    return send("STOPPING=1");
}

bool SystemdNotifier::status(std::string_view text) const
{
    std::string state = "STATUS=";
    for (char c : text) {
        // For example, "a\nREADY=1" becomes "a READY=1", which is still one STATUS value.
        state.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    return send(state);
}

bool SystemdNotifier::isSupervised()
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

// sd_notify returns 0 when NOTIFY_SOCKET is unset and a negative value on failure, so only a
// positive result counts as sent.
bool SystemdNotifier::send(const std::string& state)
{
    // 0: keep NOTIFY_SOCKET, so a later message still reaches the manager.
    return sd_notify(0, state.c_str()) > 0;
}

}  // namespace varnel::linux_platform
