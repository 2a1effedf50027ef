#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

enum class LogLevel { info, error };

// One argument of a log message. Strings are private by default: they are
// written as "<private>" unless the process logs private data. Integers the
// message names as public are written as they are.
class LogArgument {
public:
    static LogArgument privateString(std::string_view text) { return LogArgument(std::string(text), false); }
    static LogArgument publicString(std::string_view text) { return LogArgument(std::string(text), true); }
    static LogArgument publicInteger(std::int64_t value) { return LogArgument(std::to_string(value), true); }

    const std::string& text() const { return text_; }
    bool isPublic() const { return isPublic_; }

private:
    LogArgument(std::string text, bool isPublic) : text_(std::move(text)), isPublic_(isPublic) {}
    std::string text_;
    bool isPublic_;
};

struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// Writes "subsystem[category] level: message" lines to standard error.
class StandardErrorLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
};

// Keeps every record in memory, for tests.
class CapturingLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    std::vector<std::string> messages() const;

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// The sink that loggers use when none is given. Standard error until changed.
std::shared_ptr<LogSink> defaultLogSink();
void setDefaultLogSink(std::shared_ptr<LogSink> sink);

// Whether private arguments are written in the clear (--log-private-data).
void setLogPrivateData(bool enabled);
bool logsPrivateData();

// Replaces each "%s", "%d" or "%ld" of the format, in order, by the next
// argument, or by "<private>" for a private argument while private data is
// not logged. "%%" is a percent sign.
std::string formatLogMessage(std::string_view format, std::initializer_list<LogArgument> arguments);

class Logger {
public:
    Logger(std::string subsystem, std::string category, std::shared_ptr<LogSink> sink = nullptr);

    bool isEnabled(LogLevel level) const;
    void log(LogLevel level, std::string_view format, std::initializer_list<LogArgument> arguments = {}) const;
    void info(std::string_view format, std::initializer_list<LogArgument> arguments = {}) const
    {
        log(LogLevel::info, format, arguments);
    }
    void error(std::string_view format, std::initializer_list<LogArgument> arguments = {}) const
    {
        log(LogLevel::error, format, arguments);
    }

private:
    std::string subsystem_;
    std::string category_;
    std::shared_ptr<LogSink> sink_;
};

inline constexpr const char* kNetFilterLogSubsystem = "com.tevanor.varnel.VarnelNetFilter";

}  // namespace varnel
