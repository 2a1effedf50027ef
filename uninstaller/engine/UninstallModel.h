#pragma once

#include "UninstallError.h"
#include "platform/UninstallPlatform.h"

#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <qcoro/qcorotask.h>
#include <variant>

namespace varnel::uninstaller {

// The uninstaller's one state object: what the window shows, and the removal
// run that changes it. Lives on the main thread; every property and every
// operation is used there only.
//
// Each property announces a change twice: objectWillChange() fires before
// every assignment, also one that keeps the value, and the property's own
// ...Changed() signal after it, for widgets that read the new value.
class UninstallModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool completed READ completed NOTIFY completedChanged)
    Q_PROPERTY(bool restartRequired READ restartRequired NOTIFY restartRequiredChanged)
    Q_PROPERTY(std::optional<QString> failure READ failure NOTIFY failureChanged)

public:
    enum class Phase {
        introduction = 0,
        closeVarnel = 1,
        removeProtection = 2,
        deleteData = 3,
        summary = 4,
    };
    Q_ENUM(Phase)

    static constexpr std::array<Phase, 5> allPhases = {Phase::introduction, Phase::closeVarnel, Phase::removeProtection,
                                                       Phase::deleteData, Phase::summary};
    // The step's name as the window lists it.
    static QString title(Phase phase);
    // Nothing for a value outside 0...4.
    static std::optional<Phase> phaseFromRawValue(int rawValue);

    explicit UninstallModel(UninstallPlatform platform, QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    const QString& status() const { return status_; }
    double progress() const { return progress_; }
    bool isRunning() const { return isRunning_; }
    bool completed() const { return completed_; }
    bool restartRequired() const { return restartRequired_; }
    const std::optional<QString>& failure() const { return failure_; }

    // The one entry of the window: starts a run unless one is under way.
    // Returns at once; the run begins on the next turn of the event loop.
    // Nothing cancels a run: the model must live until it has ended.
    void startUninstall();

    // The steps of the run, each usable on its own.
    void trace(const QString& message);
    std::variant<QString, UninstallError> locateApplication() const;
    std::optional<UninstallError> validateApplicationBundle(const QString& path) const;
    QCoro::Task<std::optional<RunError>> prepareForRemoval(QString applicationPath);
    // Never fails: an instance that will not end does not stop the run.
    QCoro::Task<std::optional<RunError>> terminateRunningApplication();
    void resetPrivacyPermissions();
    QCoro::Task<std::optional<RunError>> authorizedPurge(QString applicationPath);

    QString receiptFilePath() const;
    QString traceFilePath() const;

signals:
    void objectWillChange();
    void phaseChanged();
    void statusChanged();
    void progressChanged();
    void isRunningChanged();
    void completedChanged();
    void restartRequiredChanged();
    void failureChanged();

private:
    QCoro::Task<> runUninstall();
    void finishWithFailure(const RunError& error);
    QString failureMessage(const QString& description) const;

    template <typename T>
    void assign(T& field, T value, void (UninstallModel::*changed)());
    void setPhase(Phase phase) { assign(phase_, phase, &UninstallModel::phaseChanged); }
    void setStatus(QString status) { assign(status_, std::move(status), &UninstallModel::statusChanged); }
    void setProgress(double progress) { assign(progress_, progress, &UninstallModel::progressChanged); }
    void setIsRunning(bool running) { assign(isRunning_, running, &UninstallModel::isRunningChanged); }
    void setCompleted(bool completed) { assign(completed_, completed, &UninstallModel::completedChanged); }
    void setRestartRequired(bool required)
    {
        assign(restartRequired_, required, &UninstallModel::restartRequiredChanged);
    }
    void setFailure(std::optional<QString> failure)
    {
        assign(failure_, std::move(failure), &UninstallModel::failureChanged);
    }

    Phase phase_ = Phase::introduction;
    QString status_ = QStringLiteral("Ready to completely remove Varnel.");
    double progress_ = 0.0;
    bool isRunning_ = false;
    bool completed_ = false;
    bool restartRequired_ = false;
    std::optional<QString> failure_;
    UninstallPlatform platform_;
};

}  // namespace varnel::uninstaller
