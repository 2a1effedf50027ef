/*
 * Tests the journald log sink in three ways. It checks the fields one LogRecord becomes, the
 * choice logsToJournal makes from a LogEnvironment, and how currentLogEnvironment fills that
 * environment from this process. It also performs a real write and captures it on a private
 * journal socket. That last test forks a child that mounts its own /run, binds the journal socket
 * path, writes one record and pipes the raw datagram back. The parent decodes it with
 * parseJournalDatagram and checks each field.
 */
#include "platform/linux/journal/JournaldLogSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnel::linux_platform {
namespace {

// The defaults give an info record under the net filter subsystem with category
// FilterDataProvider, the values the expected fields below spell out.
LogRecord makeRecord(LogLevel level = LogLevel::info, std::string message = "VarnelNetFilter: content filter starting")
{
    return LogRecord{kNetFilterLogSubsystem, "FilterDataProvider", level, std::move(message)};
}

TEST(JournaldLogSinkTest, AnEntryCarriesTheMessagePriorityIdentifierSubsystemAndCategory)
{
    // Fields come in a fixed order, MESSAGE first and PRIORITY second, which is why the next check
    // can index [1]. Info maps to syslog priority 6 and error to 3.
    EXPECT_EQ(JournaldLogSink::fieldsOf(makeRecord(), kSyslogIdentifier),
              (std::vector<std::string>{
                  "MESSAGE=VarnelNetFilter: content filter starting",
                  "PRIORITY=6",
                  "SYSLOG_IDENTIFIER=varnel-netfilter",
                  "VARNEL_SUBSYSTEM=com.tevanor.varnel.VarnelNetFilter",
                  "VARNEL_CATEGORY=FilterDataProvider",
              }));
    EXPECT_EQ(JournaldLogSink::fieldsOf(makeRecord(LogLevel::error), "other")[1], "PRIORITY=3");
}

TEST(JournaldLogSinkTest, TheJournalIsChosenOnlyWhenStandardErrorLeadsThereOrNowhereVisible)
{
    struct Case {
        std::string name;
        LogEnvironment environment;
        bool journal;
    };
    // A device and inode pair standing for standard error; JOURNAL_STREAM text of the form
    // device:inode matches it when both numbers are equal.
    const std::pair<dev_t, ino_t> standardError{64769, 123456};
    // Each environment is the JOURNAL_STREAM text, standard error's device and inode, whether
    // standard error is a terminal, and whether the journal is running. In these rows, a stream
    // matching an open standard error gives the journal on its own. Otherwise the journal is
    // chosen only when it is running and standard error is not a terminal.
    const Case cases[] = {
        {"stream matches standard error", {"64769:123456", standardError, false, false}, true},
        {"stream of another file, terminal", {"64769:999", standardError, true, true}, false},
        {"stream of another file, journal running, no terminal", {"64769:999", standardError, false, true}, true},
        {"malformed stream", {"64769-123456", standardError, true, true}, false},
        {"stream with trailing text", {"64769:123456x", standardError, true, false}, false},
        {"empty stream", {"", standardError, true, false}, false},
        {"standard error closed", {"64769:123456", std::nullopt, false, false}, false},
        {"no stream, journal running, no terminal", {std::nullopt, standardError, false, true}, true},
        {"no stream, journal running, terminal", {std::nullopt, standardError, true, true}, false},
        {"no stream, no journal", {std::nullopt, standardError, false, false}, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(logsToJournal(testCase.environment), testCase.journal);
    }
}

TEST(JournaldLogSinkTest, TheEnvironmentIsReadFromThisProcess)
{
    ::setenv("JOURNAL_STREAM", "1:2", 1);
    // JOURNAL_STREAM is set just for this call and removed right after, so the value must be read
    // during the call.
    auto environment = currentLogEnvironment();
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_EQ(environment.journalStream, std::optional<std::string>("1:2"));
    struct stat status {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &status), 0);
    ASSERT_TRUE(environment.standardError.has_value());
    // Only the inode is compared with fstat of standard error; the device number is not checked
    // here.
    EXPECT_EQ(environment.standardError->second, status.st_ino);
    EXPECT_EQ(environment.standardErrorIsTerminal, ::isatty(STDERR_FILENO) == 1);
}

// Fields of one native-protocol datagram: "NAME=value\n", or for a value
// with a line break "NAME\n", its length as 64-bit little endian, the
// value, "\n".
std::map<std::string, std::string> parseJournalDatagram(const std::string& datagram)
{
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at < datagram.size()) {
        auto lineEnd = datagram.find('\n', at);
        // Trailing bytes without a newline end the parse.
        if (lineEnd == std::string::npos) {
            break;
        }
        auto line = datagram.substr(at, lineEnd - at);
        auto equals = line.find('=');
        if (equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
            at = lineEnd + 1;
            continue;
        }
        std::uint64_t length = 0;
        for (int i = 7; i >= 0; --i) {
            // A line without '=' names a binary field. The 8 length bytes after its newline are
            // read from last to first, which builds a little-endian number.
            length = (length << 8) | static_cast<unsigned char>(datagram.at(lineEnd + 1 + static_cast<std::size_t>(i)));
        }
        // The value starts after the newline and the 8 length bytes, at lineEnd + 9, and the next
        // field begins after its closing newline. For example, MESSAGE with its 22-byte value
        // takes 7 + 1 + 8 + 22 + 1 bytes.
        fields[line] = datagram.substr(lineEnd + 9, length);
        at = lineEnd + 9 + length + 1;
    }
    return fields;
}

// In a child with a private mount namespace and its own empty /run, so the
// journal socket is ours and the machine's journal never sees the entry.
TEST(JournaldLogSinkTest, AnEntryReachesTheJournalSocketWithItsFields)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(results[0]);
        // Making / private recursively keeps the tmpfs on /run from reaching the host's mounts.
        // Exit code 10 tells the parent to skip rather than fail.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
            ::_exit(10);
        }
        ::mkdir("/run/systemd", 0755);
        ::mkdir("/run/systemd/journal", 0755);
        // The test binds the journal socket path itself, so inside this namespace the sink's
        // datagram lands on this socket.
        int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/run/systemd/journal/socket");
        if (::bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(11);
        }
        JournaldLogSink sink;
        // The line break forces the length-prefixed form of MESSAGE, which the parser and the
        // final check then exercise.
        sink.write(makeRecord(LogLevel::error, "first line\nsecond line"));
        char datagram[4096];
        // MSG_DONTWAIT: the datagram must already be queued when write returns, so an empty queue
        // ends with exit 12 instead of hanging.
        ssize_t got = ::recv(journal, datagram, sizeof datagram, MSG_DONTWAIT);
        if (got <= 0) {
            ::_exit(12);
        }
        // The raw bytes go to the parent through the pipe; the child exits with 0 only if all of
        // them were written.
        ssize_t written = ::write(results[1], datagram, static_cast<std::size_t>(got));
        ::_exit(written == got ? 0 : 13);
    }
    ::close(results[1]);
    std::string datagram;
    char buffer[4096];
    // Reads until end of file, which comes once the child exits. The parent closed its own write
    // end first, so the child's is the last one open.
    for (ssize_t got; (got = ::read(results[0], buffer, sizeof buffer)) > 0;) {
        datagram.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(results[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10) {
        GTEST_SKIP() << "a private mount namespace cannot be made here";
    }
    // Exit codes 11, 12 and 13 come from a failed bind, no datagram, or a short pipe write; each
    // of them fails here.
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto fields = parseJournalDatagram(datagram);
    EXPECT_EQ(fields["MESSAGE"], "first line\nsecond line");
    EXPECT_EQ(fields["PRIORITY"], "3");
    EXPECT_EQ(fields["SYSLOG_IDENTIFIER"], "varnel-netfilter");
    EXPECT_EQ(fields["VARNEL_SUBSYSTEM"], "com.tevanor.varnel.VarnelNetFilter");
    EXPECT_EQ(fields["VARNEL_CATEGORY"], "FilterDataProvider");
}

}  // namespace
}  // namespace varnel::linux_platform
