// The event store rewrites the whole file on every append. Its cost is set
// against the floor that no implementation can beat: writing the same bytes
// atomically (temporary file, fsync, rename). Both run on the filesystem of
// the system's temporary directory, as the tests do.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "events/NetworkBlockEvent.h"
#include "events/NetworkBlockEventStore.h"
#include "platform/DataDirectory.h"
#include "platform/FileIO.h"

namespace {

using varnel::NetworkBlockEvent;

class ScratchDirectory {
public:
    ScratchDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnel-bench-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) != nullptr) {
            path_ = name.data();
        }
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A finding as the pipeline records it: a distinct host per index, a
// realistic application identifier and port.
NetworkBlockEvent makeEvent(int index, double timestamp)
{
    static const char* const applications[] = {"com.google.Chrome", "org.mozilla.firefox", "com.apple.Safari"};
    NetworkBlockEvent event;
    event.id = varnel::Uuid::random();
    event.timestamp = timestamp;
    event.host = "login-" + std::to_string(index) + ".secure-account-verify.example";
    if (index % 4 != 0) {
        event.appIdentifier = applications[index % 3];
    }
    event.decision = varnel::NetworkEventDecision::observed;
    event.reason = "scamGuardian";
    event.reasonTitle = "Possible phishing website";
    if (index % 5 != 0) {
        event.port = 443;
    }
    return event;
}

std::vector<NetworkBlockEvent> fullList(double newestTimestamp)
{
    std::vector<NetworkBlockEvent> events;
    for (int i = 0; i < static_cast<int>(varnel::NetworkBlockEventStore::maxStoredEvents); ++i) {
        events.push_back(makeEvent(i, newestTimestamp - 400.0 * i - 0.123456));
    }
    return events;
}

constexpr double kStart = 787654321.5;

void BM_EventStoreAppend(benchmark::State& state)
{
    ScratchDirectory directory;
    varnel::NetworkBlockEventStore store(directory.path());
    varnel::writeFileAtomically(store.fileLocation(), varnel::encodeEventArray(fullList(kStart)), 0644);
    int index = 1000;
    double timestamp = kStart;
    for (auto _ : state) {
        timestamp += 400.0;
        store.append(makeEvent(index++, timestamp));
    }
    state.counters["fileBytes"] = static_cast<double>(std::filesystem::file_size(store.fileLocation()));
}
BENCHMARK(BM_EventStoreAppend)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_AtomicWriteSameBytes(benchmark::State& state)
{
    ScratchDirectory directory;
    const std::filesystem::path file = directory.path() / varnel::kEventFileName;
    const std::string bytes = varnel::encodeEventArray(fullList(kStart));
    for (auto _ : state) {
        benchmark::DoNotOptimize(varnel::writeFileAtomically(file, bytes, 0644));
    }
    state.counters["fileBytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_AtomicWriteSameBytes)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The parts of an append without the disk, to see where its time goes.
void BM_EventArrayDecode(benchmark::State& state)
{
    const std::string bytes = varnel::encodeEventArray(fullList(kStart));
    for (auto _ : state) {
        benchmark::DoNotOptimize(varnel::decodeEventArray(bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_EventArrayDecode)->Unit(benchmark::kMicrosecond);

void BM_EventArrayEncode(benchmark::State& state)
{
    const auto events = fullList(kStart);
    std::string buffer;  // kept between rounds, as the store keeps it
    for (auto _ : state) {
        buffer.clear();
        varnel::appendEventArray(buffer, events);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_EventArrayEncode)->Unit(benchmark::kMicrosecond);

}  // namespace
