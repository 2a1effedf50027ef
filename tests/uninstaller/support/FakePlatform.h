#pragma once

#include "platform/UninstallPlatform.h"
#include "platform/linux/LinuxFileManager.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace varnel::uninstaller::test {

// Virtual time for a fake world, in milliseconds since its start. Events
// scheduled on it run when a FakeSleeper pause crosses their time.
class VirtualTime {
public:
    qint64 now() const { return now_; }
    void at(qint64 when, std::function<void()> event) { events_.emplace(when, std::move(event)); }
    void after(qint64 delay, std::function<void()> event) { at(now_ + delay, std::move(event)); }
    void advance(qint64 milliseconds);

private:
    qint64 now_ = 0;
    std::multimap<qint64, std::function<void()>> events_;
};

class FakeSleeper final : public Sleeper {
public:
    explicit FakeSleeper(VirtualTime& time) : time_(time) {}
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;

    std::vector<qint64> pauses;

private:
    VirtualTime& time_;
};

// A clock standing at a fixed instant plus the virtual time.
class FakeWallClock final : public WallClock {
public:
    FakeWallClock(const VirtualTime& time, QDateTime start) : time_(time), start_(std::move(start)) {}
    QDateTime now() const override { return start_.addMSecs(time_.now()); }

private:
    const VirtualTime& time_;
    QDateTime start_;
};

class BufferOutput final : public TextOutput {
public:
    void write(const QByteArray& bytes) override { text += bytes; }
    QByteArray text;
};

class FakeTerminator final : public ApplicationTerminator {
public:
    explicit FakeTerminator(const VirtualTime& time) : time_(time) {}
    void requestTermination() override { requests.push_back(time_.now()); }
    std::vector<qint64> requests;  // virtual times of the requests

private:
    const VirtualTime& time_;
};

class FakeBundleReader final : public BundleReader {
public:
    std::optional<BundleInfo> openBundle(const QString& path) const override;
    QString mainBundlePath() const override { return mainBundle; }

    QHash<QString, BundleInfo> bundles;
    QString mainBundle;
};

class FakeRegistry final : public ApplicationRegistry {
public:
    std::optional<QString> urlForApplication(const QString&) const override { return registered; }
    std::optional<QString> registered;
};

// The state of one fake process, shared between every handle to it.
struct FakeProcessState {
    pid_t pid = 0;
    bool terminated = false;
    bool endsOnTerminate = true;  // a polite request ends it at once
    int terminateRequests = 0;
    int forceRequests = 0;
    std::vector<qint64> requestTimes;
};

class FakeRunningApplication final : public RunningApplication {
public:
    FakeRunningApplication(std::shared_ptr<FakeProcessState> state, const VirtualTime& time)
        : state_(std::move(state)), time_(time)
    {
    }
    pid_t processIdentifier() const override { return state_->pid; }
    bool isTerminated() const override { return state_->terminated; }
    void terminate() override;
    void forceTerminate() override;

private:
    std::shared_ptr<FakeProcessState> state_;
    const VirtualTime& time_;
};

// Instances of the main application "running" in a fake world.
class FakeRunningApplications final : public RunningApplications {
public:
    explicit FakeRunningApplications(const VirtualTime& time) : time_(time) {}
    RunningApplicationList runningApplications(const QString& bundleIdentifier) const override;

    std::shared_ptr<FakeProcessState> add(pid_t pid, bool endsOnTerminate = true);
    std::vector<std::shared_ptr<FakeProcessState>> processes;
    mutable std::vector<QString> askedIdentifiers;

private:
    const VirtualTime& time_;
};

// Launches fake maintenance processes. `onLaunch` plays the new instance: it
// gets the process's state and the arguments and schedules what it does.
class FakeLauncher final : public ApplicationLauncher {
public:
    explicit FakeLauncher(const VirtualTime& time) : time_(time) {}
    QCoro::Task<LaunchOutcome> openApplication(QString bundlePath, QStringList arguments) override;

    std::function<void(FakeProcessState&, const QStringList&)> onLaunch;
    std::optional<QString> error;  // the launcher's refusal
    std::vector<std::pair<QString, QStringList>> launches;
    std::vector<std::shared_ptr<FakeProcessState>> launched;

private:
    const VirtualTime& time_;
};

class FakeProcessRunner final : public ChildProcessRunner {
public:
    std::optional<int> runToExit(const QString& program, const QStringList& arguments) override
    {
        runs.push_back(QStringList{program} + arguments);
        return exitStatus;
    }
    std::vector<QStringList> runs;
    std::optional<int> exitStatus = 0;
};

class FakeScriptRunner final : public ScriptRunner {
public:
    ScriptRunResult runScript(const QString& script) override
    {
        scripts.push_back(script);
        if (onRun) {
            onRun();
        }
        return result;
    }
    std::vector<QString> scripts;
    std::function<void()> onRun;  // called while the script "runs"
    ScriptRunResult result{true, {}, 0, {}};
};

// The real file manager, except that right after the first removal of one
// path it runs `plant`: an attacker who wins the race between the uninstaller's
// deletion of a name in the shared temporary folder and its next use.
class PlantingFileManager final : public FileManager {
public:
    PlantingFileManager(FileManager& inner, QString target, std::function<void()> plant)
        : inner_(inner), target_(std::move(target)), plant_(std::move(plant))
    {
    }

    QString homeDirectory() const override { return inner_.homeDirectory(); }
    bool fileExists(const QString& path) const override { return inner_.fileExists(path); }
    bool removeFile(const QString& path) override
    {
        const bool removed = inner_.removeFile(path);
        if (path == target_ && plant_) {
            std::exchange(plant_, nullptr)();
        }
        return removed;
    }
    std::optional<QByteArray> readOwnedFile(const QString& path, qint64 maxBytes) const override
    {
        return inner_.readOwnedFile(path, maxBytes);
    }
    AppendResult appendToOwnedFile(const QString& path, const QByteArray& bytes) override
    {
        return inner_.appendToOwnedFile(path, bytes);
    }
    bool createFile(const QString& path, const QByteArray& bytes) override { return inner_.createFile(path, bytes); }

private:
    FileManager& inner_;
    QString target_;
    std::function<void()> plant_;
};

// Every piece of a fake world in one place, wired as the model expects. The
// files are real, in a temporary folder: the trace and receipt code runs as
// it does on the system.
class FakePlatform {
public:
    // `temporaryDirectory` holds the trace and the receipt.
    explicit FakePlatform(const QString& temporaryDirectory, const QString& home = QStringLiteral("/home/ana"));

    UninstallPlatform platform();
    // The sleeper the model gets; the virtual-time one unless a test puts another in.
    Sleeper* sleeperInUse = &sleeper;
    // The file manager the model gets; the real one unless a test puts another in.
    FileManager* fileManager = &files;

    // Registers a valid main application bundle at `path`, found next to an
    // uninstaller inside it.
    void installApplication(const QString& path = QStringLiteral("/Applications/Varnel.app"));

    // A maintenance process that writes `receipt` after `delay` ms and then
    // exits (or keeps running).
    void answerWithReceipt(const QByteArray& receipt, qint64 delay = 250, bool keepRunning = false);

    QString tracePath() const;
    QString receiptPath() const;
    // The trace file's lines without their time stamps.
    QStringList traceMessages() const;

    VirtualTime time;
    LinuxFileManager files;
    FakeBundleReader bundles;
    FakeRegistry registry;
    FakeLauncher launcher{time};
    FakeRunningApplications running{time};
    FakeProcessRunner processes;
    FakeScriptRunner scripts;
    FakeSleeper sleeper{time};
    FakeWallClock clock{time, QDateTime(QDate(2025, 1, 31), QTime(9, 15, 2), Qt::UTC)};
    BufferOutput output;
    FakeTerminator terminator{time};
    SystemLayout layout;
};

}  // namespace varnel::uninstaller::test
