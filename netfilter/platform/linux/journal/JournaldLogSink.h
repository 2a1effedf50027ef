#pragma once

#include "platform/Logger.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace varnel::linux_platform {

inline constexpr const char* kSyslogIdentifier = "varnel-netfilter";

// Writes each record to the systemd journal as one entry: MESSAGE,
// PRIORITY (6 info, 3 error), SYSLOG_IDENTIFIER, and the logger's subsystem
// and category as VARNEL_SUBSYSTEM and VARNEL_CATEGORY, so
// `journalctl VARNEL_CATEGORY=FilterDataProvider` finds one component.
// Thread-safe. A record the journal does not take is lost silently.
class JournaldLogSink final : public LogSink {
public:
    explicit JournaldLogSink(std::string syslogIdentifier = kSyslogIdentifier);
    void write(const LogRecord& record) override;

    // The fields of one entry, "NAME=value", in the order sent.
    static std::vector<std::string> fieldsOf(const LogRecord& record, std::string_view syslogIdentifier);

private:
    std::string syslogIdentifier_;
};

// What decides where the process logs.
struct LogEnvironment {
    std::optional<std::string> journalStream;  // JOURNAL_STREAM, "device:inode"
    // Device and inode of standard error; nothing when it is closed.
    std::optional<std::pair<dev_t, ino_t>> standardError;
    bool standardErrorIsTerminal = false;
    bool journalSocketExists = false;  // /run/systemd/journal/socket
};

LogEnvironment currentLogEnvironment();

// True when standard error is the journal's stream (systemd sets
// JOURNAL_STREAM to its device and inode), or when the journal runs and
// standard error is not a terminal (started by something that discards or
// files it away). A person at a terminal always sees standard error.
bool logsToJournal(const LogEnvironment& environment);

// The journal sink when logsToJournal(currentLogEnvironment()), else a
// standard-error sink. For setDefaultLogSink() at start.
std::shared_ptr<LogSink> makeProcessLogSink(std::string syslogIdentifier = kSyslogIdentifier);

}  // namespace varnel::linux_platform
