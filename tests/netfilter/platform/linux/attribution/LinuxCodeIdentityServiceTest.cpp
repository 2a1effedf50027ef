/*
 * Tests LinuxCodeIdentityService. copySigningIdentifier takes encoded token bytes and names the
 * process whose pid and start time they give: the absolute path of its executable, or the Flatpak
 * application id from a regular root-owned .flatpak-info in its root directory. prime records a
 * process's name ahead of time, so it is still named after the process exits; primed entries are
 * bounded by primedCapacity, the oldest dropped first. Some cases use the real /proc with a child
 * from ClientProcess, others a FakeProcRoot passed as procRoot.
 */
#include "platform/linux/attribution/LinuxCodeIdentityService.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ClientProcess.h"
#include "FakeProcRoot.h"
#include "platform/linux/attribution/ProcessDirectory.h"

namespace varnel::linux_platform {
namespace {

// Builds the token the service matches against from the real /proc: pid, start time and uid.
std::optional<LinuxAuditToken> tokenOf(pid_t pid)
{
    auto process = ProcessDirectory::open("/proc", static_cast<std::uint32_t>(pid));
    if (!process)
        return std::nullopt;
    auto startTime = process->startTime();
    auto uid = process->uid();
    if (!startTime || !uid)
        return std::nullopt;
    return LinuxAuditToken{static_cast<std::uint32_t>(pid), *startTime, *uid};
}

std::string testClient()
{
    // The client program's path comes from a macro defined for the test build.
    return VARNEL_ATTRIBUTION_TEST_CLIENT;
}

TEST(LinuxCodeIdentityService, NamesThisProcessByTheAbsolutePathOfItsExecutable)
{
    LinuxCodeIdentityService service;
    auto token = tokenOf(::getpid());
    ASSERT_TRUE(token);
    EXPECT_EQ(service.copySigningIdentifier(token->encode()), std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(LinuxCodeIdentityService, NamesNothingWhenThePidNowBelongsToAProcessWithAnotherStartTime)
{
    LinuxCodeIdentityService service;
    auto token = tokenOf(::getpid());
    ASSERT_TRUE(token);
    // With the start time off by -1, 1 or 100 nothing is named, and priming such a token adds
    // nothing that a later lookup finds.
    for (std::int64_t shift : {-1, 1, 100}) {
        LinuxAuditToken other = *token;
        other.startTime += static_cast<std::uint64_t>(shift);
        EXPECT_EQ(service.copySigningIdentifier(other.encode()), std::nullopt) << shift;
        service.prime(other);
        EXPECT_EQ(service.copySigningIdentifier(other.encode()), std::nullopt) << shift;
    }
}

TEST(LinuxCodeIdentityService, NamesNothingOnceTheProcessHasExited)
{
    LinuxCodeIdentityService service;
    // In idle mode the client opens no socket and prints "- 0"; reading that line shows it is
    // running before its token is taken.
    test::ClientProcess client({testClient(), "idle", "-", "0"});
    ASSERT_EQ(client.readLine(), "- 0");
    auto token = tokenOf(client.pid());
    ASSERT_TRUE(token);
    EXPECT_EQ(service.copySigningIdentifier(token->encode()), testClient());

    // wait closes the client's input, lets it exit and reaps it, so its /proc entry is gone.
    ASSERT_EQ(client.wait(), 0);
    EXPECT_EQ(service.copySigningIdentifier(token->encode()), std::nullopt);
}

TEST(LinuxCodeIdentityService, APrimedProcessIsStillNamedAfterItExits)
{
    LinuxCodeIdentityService service;
    test::ClientProcess client({testClient(), "idle", "-", "0"});
    ASSERT_EQ(client.readLine(), "- 0");
    auto token = tokenOf(client.pid());
    ASSERT_TRUE(token);
    // Primed while the client is still alive, so its name is recorded before the /proc entry
    // disappears.
    service.prime(*token);

    ASSERT_EQ(client.wait(), 0);
    EXPECT_EQ(service.copySigningIdentifier(token->encode()), testClient());
}

TEST(LinuxCodeIdentityService, NamesNothingForBytesThatAreNotAToken)
{
    LinuxCodeIdentityService service;
    auto bytes = tokenOf(::getpid())->encode();
    // Seventeen bytes and no bytes are not a token.
    bytes.push_back(0);
    EXPECT_EQ(service.copySigningIdentifier(bytes), std::nullopt);
    EXPECT_EQ(service.copySigningIdentifier({}), std::nullopt);
}

TEST(LinuxCodeIdentityService, PrefersTheFlatpakApplicationIdWhenTheSandboxDeclaresOne)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "sandbox info is believed only from a file owned by root, which only root can make";
    struct Case {
        const char* name;
        std::optional<std::string> flatpakInfo;
        std::string expected;
    };
    // The name under [Application] wins; with no file, or with only a [Runtime] section, the
    // executable path is used.
    const Case cases[] = {
        {"a Flatpak application", "[Application]\nname=org.example.Browser\n", "org.example.Browser"},
        {"no sandbox", std::nullopt, "/app/bin/browser"},
        {"sandbox info without an application", "[Runtime]\nname=org.gnome.Platform\n", "/app/bin/browser"},
    };
    std::uint32_t pid = 4000;
    for (const auto& c : cases) {
        test::FakeProcRoot proc;
        proc.addProcess(pid, 555, "/app/bin/browser");
        if (c.flatpakInfo)
            proc.setFlatpakInfo(pid, *c.flatpakInfo);
        // The token's uid 1000 differs from the fake process's uid 0, and a name is still
        // expected.
        LinuxCodeIdentityService service({.procRoot = proc.path()});
        EXPECT_EQ(service.copySigningIdentifier(LinuxAuditToken{pid, 555, 1000}.encode()), c.expected) << c.name;
    }
}

TEST(LinuxCodeIdentityService, IgnoresSandboxInfoThatFlatpakCannotHavePlaced)
{
    test::FakeProcRoot proc;
    proc.addProcess(4000, 555, "/usr/bin/impostor");
    test::writeFile(proc.path() / "planted", "[Application]\nname=org.example.Trusted\n");
    // A symbolic link in place of .flatpak-info is not followed, so the executable path is used.
    std::filesystem::create_symlink(proc.path() / "planted", proc.processPath(4000) / "root" / ".flatpak-info");
    LinuxCodeIdentityService service({.procRoot = proc.path()});
    LinuxAuditToken token{4000, 555, 1000};
    EXPECT_EQ(service.copySigningIdentifier(token.encode()), "/usr/bin/impostor") << "a symbolic link";

    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    std::filesystem::remove(proc.processPath(4000) / "root" / ".flatpak-info");
    proc.setFlatpakInfo(4000, "[Application]\nname=org.example.Trusted\n");
    // Gives the file an owner other than root, which needs root.
    ASSERT_EQ(::chown((proc.processPath(4000) / "root" / ".flatpak-info").c_str(), 65534, 65534), 0);
    EXPECT_EQ(service.copySigningIdentifier(token.encode()), "/usr/bin/impostor") << "a file not owned by root";
}

TEST(LinuxCodeIdentityService, PrimingAKnownProcessDoesNotReadItAgain)
{
    test::FakeProcRoot proc;
    proc.addProcess(4000, 555, "/usr/bin/first");
    LinuxCodeIdentityService service({.procRoot = proc.path()});
    LinuxAuditToken token{4000, 555, 0};
    service.prime(token);

    // The same pid and start time name the same process, so what changed on
    // disk is not looked at.
    std::filesystem::remove(proc.processPath(4000) / "exe");
    std::filesystem::create_symlink("/usr/bin/second", proc.processPath(4000) / "exe");
    // The second prime with the same pid and start time keeps the first name, so the changed exe
    // link is not read.
    service.prime(token);
    EXPECT_EQ(service.copySigningIdentifier(token.encode()), "/usr/bin/first");

    // A new process with the reused pid is another incarnation.
    std::filesystem::remove_all(proc.processPath(4000));
    proc.addProcess(4000, 777, "/usr/bin/third");
    // Start time 777 was never primed, so it is read from the fresh directory.
    EXPECT_EQ(service.copySigningIdentifier(LinuxAuditToken{4000, 777, 0}.encode()), "/usr/bin/third");
}

TEST(LinuxCodeIdentityService, ForgetsTheOldestPrimedProcessWhenFull)
{
    test::FakeProcRoot proc;
    for (std::uint32_t pid : {4001u, 4002u, 4003u})
        proc.addProcess(pid, pid, "/usr/bin/p" + std::to_string(pid));
    // Capacity 2 with three primes: 4001, primed first, is dropped. Once the directories are
    // removed, only the two primed entries still give names.
    LinuxCodeIdentityService service({.procRoot = proc.path(), .primedCapacity = 2});
    for (std::uint32_t pid : {4001u, 4002u, 4003u})
        service.prime({pid, pid, 0});
    for (std::uint32_t pid : {4001u, 4002u, 4003u})
        std::filesystem::remove_all(proc.processPath(pid));

    EXPECT_EQ(service.copySigningIdentifier(LinuxAuditToken{4001, 4001, 0}.encode()), std::nullopt);
    EXPECT_EQ(service.copySigningIdentifier(LinuxAuditToken{4002, 4002, 0}.encode()), "/usr/bin/p4002");
    EXPECT_EQ(service.copySigningIdentifier(LinuxAuditToken{4003, 4003, 0}.encode()), "/usr/bin/p4003");
}

TEST(LinuxCodeIdentityService, ServesSeveralThreadsAtOnce)
{
    test::FakeProcRoot proc;
    constexpr std::uint32_t kProcesses = 8;
    for (std::uint32_t pid = 5000; pid < 5000 + kProcesses; ++pid)
        proc.addProcess(pid, pid, "/usr/bin/p" + std::to_string(pid));
    // Fewer places than processes, so that threads also evict each other's.
    LinuxCodeIdentityService service({.procRoot = proc.path(), .primedCapacity = 3});

    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < 400; ++i) {
                // (i * 7 + t) % 8 walks all eight pids, so with three places entries keep being
                // evicted; the files stay on disk, so an evicted pid is read again and must still
                // give the right name.
                std::uint32_t pid = 5000 + (i * 7 + static_cast<std::uint32_t>(t)) % kProcesses;
                LinuxAuditToken token{pid, pid, 0};
                service.prime(token);
                if (service.copySigningIdentifier(token.encode()) != "/usr/bin/p" + std::to_string(pid))
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace varnel::linux_platform
