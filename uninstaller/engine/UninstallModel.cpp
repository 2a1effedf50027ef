/*
 * Runs the removal as a coroutine on the Qt event loop and publishes its phase, progress, status,
 * failure and completion for the window and the headless runner. The run locates the application
 * and has a maintenance instance of it switch off its protections, reporting back through a JSON
 * receipt. It then makes sure no copy is running, resets privacy permissions and runs the purge
 * script. Each step is traced to standard output and to a per-user trace file, and a failure
 * message ends with that trace. Every state change goes through assign, which sends
 * objectWillChange before the field changes and the field's own signal after.
 */
#include "UninstallModel.h"

#include "PurgeScript.h"
#include "RemovalReceipt.h"
#include "UninstallConstants.h"

#include <QDir>
#include <QMetaObject>
#include <QStringDecoder>

using namespace std::chrono_literals;

namespace varnel::uninstaller {

namespace {

// A receipt is a few lines of JSON; a trace a few dozen lines. Anything far
// larger is not ours to show or parse.
constexpr qint64 maxReceiptBytes = 1 << 20;
// Four mebibytes, four times the receipt limit.
constexpr qint64 maxTraceBytes = 4 << 20;

// At 100 ms per check this waits up to about 60 s for the receipt and about 3 s for processes to
// exit.
constexpr int receiptChecks = 600;
constexpr int exitChecks = 30;

// Marks trace lines on standard output; lines in the trace file carry a timestamp and a tag
// instead.
const QString tracePrefix = QStringLiteral("[Varnel Uninstaller] ");

// Removes "." and ".." components and a trailing slash, without asking the
// file system.
QString standardized(const QString& path)
{
    return QDir::cleanPath(path);
}

// "/a/b" gives "/a"; "/a" and a path without any slash both give "/".
QString withoutLastComponent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) {
        return QStringLiteral("/");
    }
    return path.left(slash);
}

// Deletes the receipt when the handshake ends, whichever way it ends.
class ReceiptRemover {
public:
    // Held on the coroutine's frame, so the receipt is deleted at every co_return; copying is
    // forbidden so the file is removed only once.
    ReceiptRemover(FileManager& fileManager, QString path) : fileManager_(fileManager), path_(std::move(path)) {}
    ~ReceiptRemover() { fileManager_.removeFile(path_); }
    ReceiptRemover(const ReceiptRemover&) = delete;
    ReceiptRemover& operator=(const ReceiptRemover&) = delete;

private:
    FileManager& fileManager_;
    QString path_;
};

}  // namespace

QString UninstallModel::title(Phase phase)
{
    switch (phase) {
    case Phase::introduction: return QStringLiteral("Introduction");
    case Phase::closeVarnel: return QStringLiteral("Close Varnel");
    case Phase::removeProtection: return QStringLiteral("Remove protection");
    case Phase::deleteData: return QStringLiteral("Delete data");
    case Phase::summary: return QStringLiteral("Summary");
    }
    return {};
}

std::optional<UninstallModel::Phase> UninstallModel::phaseFromRawValue(int rawValue)
{
    // Indices outside allPhases give nothing; for example, -1 does.
    if (rawValue < 0 || rawValue >= static_cast<int>(allPhases.size())) {
        return std::nullopt;
    }
    return allPhases[static_cast<size_t>(rawValue)];
}

UninstallModel::UninstallModel(UninstallPlatform platform, QObject* parent)
    : QObject(parent), platform_(std::move(platform))
{
}

template <typename T>
void UninstallModel::assign(T& field, T value, void (UninstallModel::*changed)())
{
    // Observers hear objectWillChange while the old value is still in place, then the field's own
    // signal once the new value is set.
    emit objectWillChange();
    field = std::move(value);
    emit(this->*changed)();
}

QString UninstallModel::receiptFilePath() const
{
    // The user id in the name keeps runs by different users in a shared temporary folder apart.
    return platform_.layout.temporaryDirectory + QStringLiteral("/com.tevanor.varnel.uninstall-result-") +
           QString::number(platform_.layout.userId) + QStringLiteral(".json");
}

QString UninstallModel::traceFilePath() const
{
    return platform_.layout.temporaryDirectory + QStringLiteral("/com.tevanor.varnel.uninstall-trace-") +
           QString::number(platform_.layout.userId) + QStringLiteral(".log");
}

void UninstallModel::startUninstall()
{
    // Repeated clicks during a run do nothing.
    if (isRunning_) {
        return;
    }
    setIsRunning(true);
    // Clears an earlier failure so a retry starts with no failure shown.
    setFailure(std::nullopt);
    // The run starts on a later turn of the event loop, so the caller (a
    // button's click handler) returns before any step happens. The task frees
    // itself when the run ends.
    QMetaObject::invokeMethod(
        this, [this] { [[maybe_unused]] QCoro::Task<> run = runUninstall(); }, Qt::QueuedConnection);
}

QCoro::Task<> UninstallModel::runUninstall()
{
    // Dropping the old trace means a failure message shows only this run's steps.
    platform_.fileManager.removeFile(traceFilePath());
    trace(QStringLiteral("Uninstall requested"));

    const auto located = locateApplication();
    if (const auto* error = std::get_if<UninstallError>(&located)) {
        finishWithFailure(*error);
        co_return;
    }
    const QString applicationPath = std::get<QString>(located);
    trace(QStringLiteral("Located Varnel at ") + applicationPath);

    // Both phases are set back to back, so the close phase shows only for a moment before
    // protection removal.
    setPhase(Phase::closeVarnel);
    setProgress(0.15);
    setStatus(QStringLiteral("Asking Varnel to stop its background monitors…"));
    setPhase(Phase::removeProtection);
    setProgress(0.35);
    setStatus(QStringLiteral("Removing the Network Filter and background registrations…"));

    if (auto error = co_await prepareForRemoval(applicationPath)) {
        finishWithFailure(*error);
        co_return;
    }
    trace(QStringLiteral("Varnel returned a successful protection-removal result"));

    // Stops anything still running after the maintenance launch before files are deleted.
    if (auto error = co_await terminateRunningApplication()) {
        finishWithFailure(*error);
        co_return;
    }
    trace(QStringLiteral("Confirmed Varnel is no longer running"));

    setPhase(Phase::deleteData);
    setProgress(0.62);
    setStatus(QStringLiteral("Deleting Varnel data, quarantine, logs, settings, and the app…"));
    resetPrivacyPermissions();

    if (auto error = co_await authorizedPurge(applicationPath)) {
        finishWithFailure(*error);
        co_return;
    }
    trace(QStringLiteral("Authorized purge completed"));

    setPhase(Phase::summary);
    setProgress(1.0);
    setStatus(restartRequired_
                  ? QStringLiteral("Varnel was removed. Restart your Mac to finish removing its system extensions.")
                  : QStringLiteral("Varnel was completely removed. You can now install it as a new app."));
    setCompleted(true);
    // The run counts as finished before the final pause, so the window shows the summary while the
    // two seconds pass.
    setIsRunning(false);
    trace(QStringLiteral("Uninstallation complete; closing the uninstaller"));

    co_await platform_.sleeper.sleep(2s);
    platform_.terminator.requestTermination();
}

// The failure is set before isRunning turns false, so a listener on isRunningChanged already finds
// the failure text.
void UninstallModel::finishWithFailure(const RunError& error)
{
    const QString description = describe(error);
    trace(QStringLiteral("Stopped with error: ") + description);
    setFailure(failureMessage(description));
    setStatus(QStringLiteral("Uninstallation stopped before completion."));
    setIsRunning(false);
}

QString UninstallModel::failureMessage(const QString& description) const
{
    // The trace is read through readOwnedFile, limited to 4 MiB; if it cannot be read or is not
    // valid UTF-8, the description is shown alone.
    const std::optional<QByteArray> bytes = platform_.fileManager.readOwnedFile(traceFilePath(), maxTraceBytes);
    if (!bytes) {
        return description;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError()) {
        return description;
    }
    // Trimming removes the trace's final line feed.
    return description + QStringLiteral("\n\nDebug trace:\n") + text.trimmed();
}

void UninstallModel::trace(const QString& message)
{
    const QString timestamp = platform_.clock.now().toUTC().toString(Qt::ISODate);
    const QByteArray line = (timestamp + QStringLiteral(" [Uninstaller] ") + message + QLatin1Char('\n')).toUtf8();
    // Every message reaches standard output, even when the file write fails.
    platform_.output.write((tracePrefix + message + QLatin1Char('\n')).toUtf8());

    FileManager& files = platform_.fileManager;
    const QString path = traceFilePath();
    if (files.fileExists(path)) {
        const AppendResult result = files.appendToOwnedFile(path, line);
        // Only a failed write is reported; any other outcome is passed over silently.
        if (result.outcome == AppendOutcome::writeFailed) {
            platform_.output.write(
                (tracePrefix + QStringLiteral("Could not append trace: ") + result.errorDescription + QLatin1Char('\n'))
                    .toUtf8());
        }
        return;
    }
    // The first message of a run creates the file, because runUninstall deleted the old one.
    files.createFile(path, line);
}

std::variant<QString, UninstallError> UninstallModel::locateApplication() const
{
    // The application is expected three levels above the uninstaller's own bundle:
    // /A/X.app/Contents/Resources/U.app gives /A/X.app.
    QString candidate = standardized(platform_.bundles.mainBundlePath());
    for (int level = 0; level < 3; ++level) {
        candidate = withoutLastComponent(candidate);
    }
    if (const auto bundle = platform_.bundles.openBundle(candidate);
        bundle && bundle->identifier == mainApplicationBundleIdentifier) {
        return candidate;
    }
    // The fallback path is not checked here; authorizedPurge checks its identifier before anything
    // is deleted.
    if (const auto registered = platform_.registry.urlForApplication(mainApplicationBundleIdentifier)) {
        return standardized(*registered);
    }
    return UninstallError::varnelNotFound();
}

std::optional<UninstallError> UninstallModel::validateApplicationBundle(const QString& path) const
{
    const auto bundle = platform_.bundles.openBundle(path);
    if (!bundle || bundle->identifier != mainApplicationBundleIdentifier) {
        return UninstallError::invalidVarnelApplication();
    }
    return std::nullopt;
}

QCoro::Task<std::optional<RunError>> UninstallModel::prepareForRemoval(QString applicationPath)
{
    FileManager& files = platform_.fileManager;
    Sleeper& sleeper = platform_.sleeper;
    const QString receipt = receiptFilePath();
    // Only a receipt written by the instance started below may count.
    files.removeFile(receipt);
    const ReceiptRemover remover(files, receipt);
    trace(QStringLiteral("Using removal receipt ") + receipt);

    // Running copies are stopped first, so the instance launched next is the only one that can
    // write the receipt.
    if (auto error = co_await terminateRunningApplication()) {
        co_return error;
    }

    // Built before the co_await: g++ 12 rejects a braced list inside one.
    QStringList arguments;
    arguments << QStringLiteral("--prepare-uninstall") << QStringLiteral("--result") << receipt;
    LaunchOutcome launched = co_await platform_.launcher.openApplication(applicationPath, arguments);
    if (!launched.application) {
        co_return PlatformError{launched.errorDescription};
    }
    RunningApplication& maintenance = *launched.application;
    trace(QStringLiteral("Launched Varnel maintenance process pid ") +
          QString::number(maintenance.processIdentifier()));

    bool receiptSeen = false;
    for (int check = 0; check < receiptChecks; ++check) {
        if (files.fileExists(receipt)) {
            trace(QStringLiteral("Removal receipt appeared"));
            receiptSeen = true;
            break;
        }
        // An instance that ends early still gets one 200 ms look for its receipt.
        if (maintenance.isTerminated()) {
            trace(QStringLiteral("Maintenance process terminated before receipt was observed"));
            // The instance may have written its receipt just before it ended.
            co_await sleeper.sleep(200ms);
            receiptSeen = files.fileExists(receipt);
            break;
        }
        co_await sleeper.sleep(100ms);
    }

    // The instance is asked to quit, given up to 3 s, then killed, so none is left behind whether
    // or not the receipt arrived.
    if (!maintenance.isTerminated()) {
        trace(QStringLiteral("Maintenance process still running after receipt wait; requesting termination"));
        maintenance.terminate();
        for (int check = 0; check < exitChecks && !maintenance.isTerminated(); ++check) {
            co_await sleeper.sleep(100ms);
        }
        if (!maintenance.isTerminated()) {
            trace(QStringLiteral("Force terminating maintenance process"));
            maintenance.forceTerminate();
        }
    }

    const auto noResult = [] {
        return UninstallError::preparationFailed(QStringLiteral("Varnel did not return a removal result."));
    };
    if (!receiptSeen) {
        co_return noResult();
    }
    // Read through readOwnedFile and limited to 1 MiB; an unreadable or unparsable receipt gives
    // the same error as a missing one.
    const std::optional<QByteArray> bytes = files.readOwnedFile(receipt, maxReceiptBytes);
    const std::optional<RemovalReceipt> parsed = bytes ? RemovalReceipt::parse(*bytes) : std::nullopt;
    if (!parsed) {
        co_return noResult();
    }
    // Set even when failures follow, as the receipt reports it either way.
    setRestartRequired(parsed->restartRequired);
    trace(QStringLiteral("Parsed removal receipt with ") + QString::number(parsed->failures.size()) +
          QStringLiteral(" failure(s)"));
    if (!parsed->failures.isEmpty()) {
        // ["A", "B"] becomes the payload "A\nB" under the preparation heading.
        co_return UninstallError::preparationFailed(parsed->failures.join(QLatin1Char('\n')));
    }
    co_return std::nullopt;
}

// Asks every running copy to quit, polls for up to 3 s, then kills the remaining ones and waits
// 300 ms without checking again. Both endings return no error.
QCoro::Task<std::optional<RunError>> UninstallModel::terminateRunningApplication()
{
    RunningApplications& lister = platform_.runningApplications;
    const RunningApplicationList running = lister.runningApplications(mainApplicationBundleIdentifier);
    trace(QStringLiteral("Found ") + QString::number(running.size()) + QStringLiteral(" running Varnel process(es)"));
    for (const auto& application : running) {
        trace(QStringLiteral("Requesting termination of Varnel pid ") +
              QString::number(application->processIdentifier()));
        application->terminate();
    }

    for (int check = 0; check < exitChecks; ++check) {
        if (lister.runningApplications(mainApplicationBundleIdentifier).empty()) {
            trace(QStringLiteral("Varnel terminated normally"));
            co_return std::nullopt;
        }
        co_await platform_.sleeper.sleep(100ms);
    }

    for (const auto& application : lister.runningApplications(mainApplicationBundleIdentifier)) {
        trace(QStringLiteral("Force terminating Varnel pid ") + QString::number(application->processIdentifier()));
        application->forceTerminate();
    }
    co_await platform_.sleeper.sleep(300ms);
    trace(QStringLiteral("Finished Varnel termination pass"));
    co_return std::nullopt;
}

void UninstallModel::resetPrivacyPermissions()
{
    // Three identifiers by two services gives six tccutil runs.
    static const QString identifiers[] = {
        mainApplicationBundleIdentifier,
        QStringLiteral("com.tevanor.varnel.VarnelExtension"),
        QStringLiteral("com.tevanor.varnel.VarnelNetFilter"),
    };
    static const QString services[] = {QStringLiteral("SystemPolicyAllFiles"), QStringLiteral("All")};
    for (const QString& identifier : identifiers) {
        for (const QString& service : services) {
            // A missing tool or a refusal is no reason to keep the product.
            platform_.processes.runToExit(QStringLiteral("/usr/bin/tccutil"),
                                          {QStringLiteral("reset"), service, identifier});
        }
    }
}

QCoro::Task<std::optional<RunError>> UninstallModel::authorizedPurge(QString applicationPath)
{
    // Checked again because the path may have come from the registry lookup, which
    // locateApplication does not check.
    if (auto error = validateApplicationBundle(applicationPath)) {
        co_return *error;
    }
    QString home = platform_.fileManager.homeDirectory();
    // "/Users/a/" becomes "/Users/a", since each per-user path starts with a slash.
    while (home.endsWith(QLatin1Char('/'))) {
        home.chop(1);
    }
    const QString uninstallerPath = standardized(platform_.bundles.mainBundlePath());
    const QStringList paths = removalPaths(home, applicationPath, uninstallerPath, platform_.layout);
    const QString script = purgeScript(home, applicationPath, paths, platform_.layout);

    // A script that could not start is a platform error; one that ran and failed is a removal
    // error.
    const ScriptRunResult result = platform_.scriptRunner.runScript(script);
    if (!result.started) {
        co_return PlatformError{result.startErrorDescription};
    }
    if (result.exitStatus == 0) {
        co_return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(result.standardError);
    QString text = decoded.trimmed();
    // Empty or undecodable error output is shown as a cancelled approval.
    if (decoder.hasError() || text.isEmpty()) {
        text = QStringLiteral("Administrator approval was cancelled.");
    }
    co_return UninstallError::authorizedRemovalFailed(text);
}

}  // namespace varnel::uninstaller
