#pragma once

#include <cstdint>
#include <string>

#include "events/NetworkBlockEvent.h"
#include "events/Uuid.h"
#include "platform/TimeBase.h"

namespace varnel::test {

// A finding of /usr/bin/curl as the event store keeps it, at `unixTime`.
inline NetworkBlockEvent sampleEvent(const std::string& host, double unixTime, const std::string& reason,
                                     const std::string& reasonTitle, std::int64_t port)
{
    NetworkBlockEvent event;
    event.id = Uuid::random();
    event.timestamp = referenceSecondsFromUnix(unixTime);
    event.host = host;
    event.appIdentifier = "/usr/bin/curl";
    event.reason = reason;
    event.reasonTitle = reasonTitle;
    event.port = port;
    return event;
}

}  // namespace varnel::test
