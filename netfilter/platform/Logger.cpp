/*
 * Formats log messages with private arguments masked and hands each record to a sink. A Logger
 * formats through formatLogMessage, which reads the process-wide private-data flag, then writes to
 * its own sink or, lacking one, to the default sink held in one mutex-guarded slot that starts as
 * the standard-error sink.
 */
#include "platform/Logger.h"

#include <atomic>
#include <cstdio>

namespace varnel {

namespace {

std::atomic<bool> privateDataLogged{false};

std::mutex defaultSinkMutex;
std::shared_ptr<LogSink>& defaultSinkSlot()
{
    // A function-local static, so the slot is built on first use and does not depend on the order
    // of static initialisation.
    static std::shared_ptr<LogSink> sink = std::make_shared<StandardErrorLogSink>();
    return sink;
}

}  // namespace

void StandardErrorLogSink::write(const LogRecord& record)
{
    const char* level = record.level == LogLevel::error ? "error" : "info";
    // The whole line is built first so each record goes out in a single fwrite.
    std::string line = record.subsystem + "[" + record.category + "] " + level + ": " + record.message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void CapturingLogSink::write(const LogRecord& record)
{
    std::lock_guard guard(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> CapturingLogSink::records() const
{
    std::lock_guard guard(mutex_);
    return records_;
}

std::vector<std::string> CapturingLogSink::messages() const
{
    std::lock_guard guard(mutex_);
    std::vector<std::string> messages;
    for (const auto& record : records_) {
        messages.push_back(record.message);
    }
    return messages;
}

std::shared_ptr<LogSink> defaultLogSink()
{
    std::lock_guard guard(defaultSinkMutex);
    // Returns a copy of the pointer, so a sink replaced meanwhile stays alive for a caller still
    // writing to it.
    return defaultSinkSlot();
}

void setDefaultLogSink(std::shared_ptr<LogSink> sink)
{
    std::lock_guard guard(defaultSinkMutex);
    // A null sink restores the standard-error sink, so the slot is never empty.
    defaultSinkSlot() = sink ? std::move(sink) : std::make_shared<StandardErrorLogSink>();
}

void setLogPrivateData(bool enabled)
{
    privateDataLogged.store(enabled);
}

bool logsPrivateData()
{
    return privateDataLogged.load();
}

std::string formatLogMessage(std::string_view format, std::initializer_list<LogArgument> arguments)
{
    std::string out;
    out.reserve(format.size() + 32);
    auto next = arguments.begin();
    // Read once, so every argument of one message follows the same setting.
    const bool showPrivate = logsPrivateData();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out.push_back(format[i]);
            continue;
        }
        std::string_view rest = format.substr(i + 1);
        std::size_t specifierLength = 0;
        if (rest.starts_with("%")) {
            out.push_back('%');
            ++i;
            continue;
        }
        if (rest.starts_with("ld")) {
            specifierLength = 2;
        } else if (rest.starts_with("s") || rest.starts_with("d")) {
            specifierLength = 1;
        } else {
            out.push_back('%');
            continue;
        }
        i += specifierLength;
        // Missing arguments print "(null)" and surplus ones are ignored. With "%s took %d%%", a
        // private "a", a public 5 and private data off, the result is "<private> took 5%".
        if (next == arguments.end()) {
            out += "(null)";
            continue;
        }
        out += (next->isPublic() || showPrivate) ? next->text() : std::string("<private>");
        ++next;
    }
    return out;
}

Logger::Logger(std::string subsystem, std::string category, std::shared_ptr<LogSink> sink)
    : subsystem_(std::move(subsystem)), category_(std::move(category)), sink_(std::move(sink))
{
}

bool Logger::isEnabled(LogLevel) const
{
    return true;
}

void Logger::log(LogLevel level, std::string_view format, std::initializer_list<LogArgument> arguments) const
{
    // Without its own sink the logger looks up the default on every call, so setDefaultLogSink
    // also affects loggers already made.
    auto sink = sink_ ? sink_ : defaultLogSink();
    sink->write(LogRecord{subsystem_, category_, level, formatLogMessage(format, arguments)});
}

}  // namespace varnel
