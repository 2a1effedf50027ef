// Costs of naming the process behind a flow: the attribution look-up per flow
// (netlink socket diagnostics plus the hook's map, or plus the /proc index),
// the identity service's fast path, and what the cgroup socket hook adds to
// connect(). Needs root; the hook is attached to a cgroup this program makes
// and moves itself into, and leaves again at exit.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Logger.h"
#include "platform/linux/attribution/CgroupMount.h"
#include "platform/linux/attribution/LinuxCodeIdentityService.h"
#include "platform/linux/attribution/ProcessDirectory.h"
#include "platform/linux/attribution/SocketAttributor.h"
#include "platform/linux/attribution/SocketDiagnostics.h"

namespace varnel::linux_platform {
namespace {

// A cgroup of its own, with this process in it while the benchmarks run.
class BenchCgroup {
public:
    BenchCgroup()
    {
        auto mount = findCgroup2Mount();
        if (!mount || ::geteuid() != 0)
            return;
        std::ifstream own("/proc/self/cgroup");
        std::string line;
        while (std::getline(own, line))
            if (line.starts_with("0::"))
                original_ = *mount / std::filesystem::path(line.substr(3)).relative_path();
        auto path = *mount / ("varnel-attribution-bench-" + std::to_string(::getpid()));
        if (original_.empty() || !std::filesystem::create_directory(path))
            return;
        path_ = path;
        if (!moveInto(path_))
            path_.clear();
    }
    ~BenchCgroup()
    {
        if (path_.empty())
            return;
        moveInto(original_);
        ::rmdir(path_.c_str());
    }
    const std::filesystem::path& path() const { return path_; }

private:
    static bool moveInto(const std::filesystem::path& cgroup)
    {
        std::ofstream procs(cgroup / "cgroup.procs");
        procs << ::getpid() << '\n';
        procs.flush();
        return static_cast<bool>(procs);
    }
    std::filesystem::path original_;
    std::filesystem::path path_;
};

BenchCgroup& benchCgroup()
{
    static BenchCgroup cgroup;
    return cgroup;
}

SystemClock& systemClock()
{
    static SystemClock clock;
    return clock;
}

std::unique_ptr<SocketAttributor> makeAttributor(bool hook)
{
    SocketAttributor::Options options;
    options.useSocketHook = hook;
    options.cgroup = benchCgroup().path();
    return std::make_unique<SocketAttributor>(
        options, systemClock(), Logger("bench", "SocketAttributor", std::make_shared<CapturingLogSink>()));
}

// TCP connections over loopback that stay open while they are looked up.
struct LoopbackConnections {
    explicit LoopbackConnections(int count)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1024);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            sockaddr_in local{};
            socklen_t localLength = sizeof local;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
            FlowTuple flow;
            flow.family = AF_INET;
            flow.protocol = IPPROTO_TCP;
            std::memcpy(flow.source.data(), &local.sin_addr, 4);
            std::memcpy(flow.destination.data(), &address.sin_addr, 4);
            flow.sourcePort = ntohs(local.sin_port);
            flow.destinationPort = ntohs(address.sin_port);
            clients.push_back(fd);
            flows.push_back(flow);
        }
    }
    ~LoopbackConnections()
    {
        for (int fd : clients)
            ::close(fd);
        ::close(listener);
    }
    int listener = -1;
    std::vector<int> clients;
    std::vector<FlowTuple> flows;
};

bool requireRoot(benchmark::State& state)
{
    if (::geteuid() == 0)
        return true;
    state.SkipWithError("needs root");
    return false;
}

// The look-up a capture thread makes before each verdict. Arg 1: through the
// socket hook's record; arg 0: through the /proc index (every socket already
// indexed, so this is the index's fast path, not a scan).
void BM_AttributeFlow(benchmark::State& state)
{
    if (!requireRoot(state))
        return;
    bool hook = state.range(0) == 1;
    if (hook && benchCgroup().path().empty()) {
        state.SkipWithError("no cgroup v2 hierarchy");
        return;
    }
    auto attributor = makeAttributor(hook);
    if ((attributor->method() == AttributionMethod::socketHook) != hook) {
        state.SkipWithError(("socket hook unavailable: " + attributor->hookFailure()).c_str());
        return;
    }
    LoopbackConnections connections(64);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(attributor->attribute(connections.flows[next]));
        next = (next + 1) % connections.flows.size();
    }
    auto counters = attributor->counters();
    state.counters["attributed"] = static_cast<double>(counters.flowsAttributed);
    state.counters["missed"] = static_cast<double>(counters.attributionMisses);
}
BENCHMARK(BM_AttributeFlow)->ArgName("hook")->Arg(1)->Arg(0);

// The netlink socket-diagnostics look-up alone.
void BM_SocketDiagnosticsLookup(benchmark::State& state)
{
    auto diagnostics = SocketDiagnostics::open();
    LoopbackConnections connections(64);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(diagnostics->lookup(connections.flows[next]));
        next = (next + 1) % connections.flows.size();
    }
}
BENCHMARK(BM_SocketDiagnosticsLookup);

// prime() for a process already known: the path every flow but a new
// process's first takes before its verdict.
void BM_PrimeKnownProcess(benchmark::State& state)
{
    LinuxCodeIdentityService identity;
    auto self = ProcessDirectory::open("/proc", static_cast<std::uint32_t>(::getpid()));
    LinuxAuditToken token{static_cast<std::uint32_t>(::getpid()), self->startTime().value_or(0), 0};
    identity.prime(token);
    for (auto _ : state)
        identity.prime(token);
}
BENCHMARK(BM_PrimeKnownProcess);

// connect() of a UDP socket to loopback (no handshake: the system call and
// the hook are all there is) and of a TCP socket (with the handshake), with
// and without the socket hook attached. Arg 0: kind (0 UDP, 1 TCP); arg 1:
// hook.
void BM_Connect(benchmark::State& state)
{
    if (!requireRoot(state))
        return;
    bool tcp = state.range(0) == 1;
    bool hook = state.range(1) == 1;
    std::unique_ptr<SocketAttributor> attributor;
    if (hook) {
        if (benchCgroup().path().empty()) {
            state.SkipWithError("no cgroup v2 hierarchy");
            return;
        }
        attributor = makeAttributor(true);
        if (attributor->method() != AttributionMethod::socketHook) {
            state.SkipWithError(("socket hook unavailable: " + attributor->hookFailure()).c_str());
            return;
        }
    }
    int server = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    std::atomic<bool> done{false};
    std::thread acceptor;
    if (tcp) {
        ::listen(server, 4096);
        acceptor = std::thread([&] {
            while (!done.load()) {
                int accepted = ::accept(server, nullptr, nullptr);
                if (accepted >= 0)
                    ::close(accepted);
            }
        });
    }
    // Reset instead of FIN, so no TIME_WAIT sockets pile up.
    linger reset{.l_onoff = 1, .l_linger = 0};
    for (auto _ : state) {
        int fd = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        if (tcp)
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            state.SkipWithError("connect failed");
            ::close(fd);
            break;
        }
        ::close(fd);
    }
    done = true;
    if (tcp) {
        // Wake the acceptor with one last connection.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::close(fd);
        acceptor.join();
    }
    ::close(server);
}
BENCHMARK(BM_Connect)->ArgNames({"tcp", "hook"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

}  // namespace
}  // namespace varnel::linux_platform
