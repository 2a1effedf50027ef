#include "FakePlatform.h"

#include <QFile>
#include <QSaveFile>

namespace varnel::uninstaller::test {

void VirtualTime::advance(qint64 milliseconds)
{
    const qint64 target = now_ + milliseconds;
    // Runs the due events in time order. Each is extracted before it runs, so a callback may
    // schedule more, and those also run if due by the target. Example: at 0, advancing 300 with
    // events at 100 and 250 runs both, seeing times 100 and 250, and ends at 300.
    while (!events_.empty() && events_.begin()->first <= target) {
        auto event = events_.extract(events_.begin());
        now_ = std::max(now_, event.key());
        event.mapped()();
    }
    now_ = target;
}

QCoro::Task<> FakeSleeper::sleep(std::chrono::milliseconds duration)
{
    // Records each pause so tests can compare the whole sequence; nothing waits in real time.
    pauses.push_back(duration.count());
    time_.advance(duration.count());
    co_return;
}

std::optional<BundleInfo> FakeBundleReader::openBundle(const QString& path) const
{
    const auto found = bundles.find(path);
    if (found == bundles.end()) {
        return std::nullopt;
    }
    return *found;
}

void FakeRunningApplication::terminate()
{
    // A polite request is counted and timestamped, but ends the process only if it was set up to
    // end on one.
    ++state_->terminateRequests;
    state_->requestTimes.push_back(time_.now());
    if (state_->endsOnTerminate) {
        state_->terminated = true;
    }
}

void FakeRunningApplication::forceTerminate()
{
    ++state_->forceRequests;
    state_->requestTimes.push_back(time_.now());
    // A forced request always ends the process.
    state_->terminated = true;
}

RunningApplicationList FakeRunningApplications::runningApplications(const QString& bundleIdentifier) const
{
    askedIdentifiers.push_back(bundleIdentifier);
    RunningApplicationList list;
    for (const auto& process : processes) {
        // Only processes not yet ended are listed. Each gets a new handle on the shared state, so
        // ending it through one handle shows in every other.
        if (!process->terminated) {
            list.push_back(std::make_unique<FakeRunningApplication>(process, time_));
        }
    }
    return list;
}

std::shared_ptr<FakeProcessState> FakeRunningApplications::add(pid_t pid, bool endsOnTerminate)
{
    auto state = std::make_shared<FakeProcessState>();
    state->pid = pid;
    state->endsOnTerminate = endsOnTerminate;
    processes.push_back(state);
    return state;
}

QCoro::Task<LaunchOutcome> FakeLauncher::openApplication(QString bundlePath, QStringList arguments)
{
    launches.emplace_back(bundlePath, arguments);
    if (error) {
        co_return LaunchOutcome{nullptr, *error};
    }
    auto state = std::make_shared<FakeProcessState>();
    // Pids count up from 4000 by launch: the first is 4000, the next 4001. A failed launch returns
    // earlier and uses no number.
    state->pid = 4000 + static_cast<pid_t>(launched.size());
    launched.push_back(state);
    if (onLaunch) {
        onLaunch(*state, arguments);
    }
    co_return LaunchOutcome{std::make_unique<FakeRunningApplication>(state, time_), {}};
}

FakePlatform::FakePlatform(const QString& temporaryDirectory, const QString& home) : files(home)
{
    layout.temporaryDirectory = temporaryDirectory;
    layout.userId = 501;
}

UninstallPlatform FakePlatform::platform()
{
    // fileManager and sleeperInUse are dereferenced, so both must be set before this call.
    return UninstallPlatform{*fileManager, bundles,       registry, launcher, running,    processes,
                             scripts,      *sleeperInUse, clock,    output,   terminator, layout};
}

void FakePlatform::installApplication(const QString& path)
{
    bundles.bundles.insert(path, BundleInfo{QStringLiteral("com.tevanor.varnel"), QStringLiteral("Varnel")});
    // The main bundle sits inside the installed application, as the nested uninstaller would.
    bundles.mainBundle = path + QStringLiteral("/Contents/Resources/Varnel Uninstaller.app");
}

void FakePlatform::answerWithReceipt(const QByteArray& receipt, qint64 delay, bool keepRunning)
{
    launcher.onLaunch = [this, receipt, delay, keepRunning](FakeProcessState& process, const QStringList& arguments) {
        // The receipt path is the third argument, after "--prepare-uninstall --result". value()
        // gives an empty string if it is missing.
        const QString path = arguments.value(2);
        // The launcher's launched list holds the shared state, so this pointer stays valid when
        // the delayed callback runs.
        FakeProcessState* state = &process;
        time.after(delay, [path, receipt, state, keepRunning] {
            // QSaveFile writes the receipt in full and only commit puts it in place, so no reader
            // sees part of it.
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(receipt);
                file.commit();
            }
            // keepRunning leaves the copy running after the receipt is written.
            state->terminated = !keepRunning;
        });
    };
}

QString FakePlatform::tracePath() const
{
    // 501 is the layout's userId, set in the constructor.
    return layout.temporaryDirectory + QStringLiteral("/com.tevanor.varnel.uninstall-trace-501.log");
}

QString FakePlatform::receiptPath() const
{
    return layout.temporaryDirectory + QStringLiteral("/com.tevanor.varnel.uninstall-result-501.json");
}

QStringList FakePlatform::traceMessages() const
{
    QFile file(tracePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList messages;
    const QString prefix = QStringLiteral(" [Uninstaller] ");
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Drops everything up to and including the prefix. Lines without it are kept whole, and
        // empty lines are already skipped.
        const qsizetype at = line.indexOf(prefix);
        messages.append(at < 0 ? line : line.mid(at + prefix.size()));
    }
    return messages;
}

}  // namespace varnel::uninstaller::test
