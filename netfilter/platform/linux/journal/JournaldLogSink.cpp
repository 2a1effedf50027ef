/*
 * Sends log records to the systemd journal as structured fields, and decides at start whether the
 * process logs there or to standard error. currentLogEnvironment gathers the facts:
 * JOURNAL_STREAM, the device and inode of standard error, whether standard error is a terminal,
 * and whether the journal socket exists. logsToJournal judges those facts, and makeProcessLogSink
 * builds the matching sink. fieldsOf builds an entry's fields without sending them, and write
 * turns them into the iovec array that sd_journal_sendv takes.
 */
#include "platform/linux/journal/JournaldLogSink.h"

#include <charconv>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace varnel::linux_platform {

namespace {

template <typename Number>
std::optional<Number> parseDecimal(std::string_view text)
{
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only a whole decimal number is accepted. For "12x", from_chars stops at 'x', so end falls
    // short of the text's end. A value too large for Number sets an error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

JournaldLogSink::JournaldLogSink(std::string syslogIdentifier) : syslogIdentifier_(std::move(syslogIdentifier)) {}

std::vector<std::string> JournaldLogSink::fieldsOf(const LogRecord& record, std::string_view syslogIdentifier)
{
    return {
        "MESSAGE=" + record.message,
        std::string("PRIORITY=") + (record.level == LogLevel::error ? "3" : "6"),
        "SYSLOG_IDENTIFIER=" + std::string(syslogIdentifier),
        "VARNEL_SUBSYSTEM=" + record.subsystem,
        "VARNEL_CATEGORY=" + record.category,
    };
}

void JournaldLogSink::write(const LogRecord& record)
{
    // The vector form: no format string, and values may hold any byte,
    // newlines included (the library frames them by length).
    auto fields = fieldsOf(record, syslogIdentifier_);
    std::vector<iovec> vectors;
    vectors.reserve(fields.size());
    // Taken by reference, so each iovec points into a string of `fields`, which lives until
    // sd_journal_sendv has returned.
    for (auto& field : fields) {
        vectors.push_back(iovec{field.data(), field.size()});
    }
    sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
}

LogEnvironment currentLogEnvironment()
{
    LogEnvironment environment;
    if (const char* stream = std::getenv("JOURNAL_STREAM")) {
        environment.journalStream = stream;
    }
    struct stat status {};
    // When standard error is closed, fstat fails and standardError stays empty, so the
    // JOURNAL_STREAM comparison below cannot match.
    if (::fstat(STDERR_FILENO, &status) == 0) {
        environment.standardError = std::pair{status.st_dev, status.st_ino};
    }
    environment.standardErrorIsTerminal = ::isatty(STDERR_FILENO) == 1;
    environment.journalSocketExists = ::access("/run/systemd/journal/socket", F_OK) == 0;
    return environment;
}

bool logsToJournal(const LogEnvironment& environment)
{
    if (environment.journalStream && environment.standardError) {
        std::string_view stream = *environment.journalStream;
        // JOURNAL_STREAM holds "device:inode". For example, "8:1234" matches when standard error
        // has device 8 and inode 1234. A value with no colon, or with a part that is not a number,
        // falls through to the test at the end.
        auto colon = stream.find(':');
        if (colon != std::string_view::npos) {
            auto device = parseDecimal<unsigned long long>(stream.substr(0, colon));
            auto inode = parseDecimal<unsigned long long>(stream.substr(colon + 1));
            if (device && inode && *device == environment.standardError->first &&
                *inode == environment.standardError->second) {
                return true;
            }
        }
    }
    // The fallback when standard error is not the journal's stream: the socket must exist and
    // standard error must not be a terminal.
    return environment.journalSocketExists && !environment.standardErrorIsTerminal;
}

std::shared_ptr<LogSink> makeProcessLogSink(std::string syslogIdentifier)
{
    if (logsToJournal(currentLogEnvironment())) {
        return std::make_shared<JournaldLogSink>(std::move(syslogIdentifier));
    }
    return std::make_shared<StandardErrorLogSink>();
}

}  // namespace varnel::linux_platform
