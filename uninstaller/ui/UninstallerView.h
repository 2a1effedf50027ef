#pragma once

#include "SymbolIcon.h"
#include "UninstallerColors.h"
#include "engine/UninstallModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <array>

class QLabel;

class QProgressBar;
class QPushButton;
class QScrollArea;

namespace varnel::uninstaller {

class BusyIndicator;

// The whole interface of the uninstaller: the five steps, where the run
// stands, what it does, and the buttons to start, cancel or close. It owns
// the model for its whole life and shows whatever the model says.
//
// Widgets that tests and screenshots look for carry object names
// ("statusTitle", "uninstallButton", "phaseRow2", ...); each icon label
// carries the properties "symbol" and "tint" it is drawn with.
class UninstallerView final : public QWidget {
    Q_OBJECT

public:
    // `platform` serves the model; its terminator also serves the Cancel and
    // Close buttons.
    explicit UninstallerView(UninstallPlatform platform, QWidget* parent = nullptr);
    ~UninstallerView() override;

    UninstallModel& model() { return model_; }
    // The confirmation dialog is shown.
    bool confirmed() const { return confirmed_; }
    QMessageBox* confirmationDialog() const { return dialog_; }
    // Whether the user may close the window: never while a run is under way.
    bool isDismissible() const { return !model_.isRunning(); }

    // The "Uninstall…" action: asks for confirmation; the dialog starts the run.
    void requestConfirmation();

signals:
    void confirmedChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    struct PhaseRow {
        QLabel* icon = nullptr;
        QLabel* title = nullptr;
    };

    QWidget* buildHeader();
    QWidget* buildSidebar();
    QWidget* buildMainArea();
    void refresh();
    void setSymbol(QLabel* label, Symbol symbol, Tint tint, int size);
    void setConfirmed(bool confirmed);
    void terminateApplication();
    void defaultAction();
    void cancelAction();

    UninstallModel model_;
    ApplicationTerminator& terminator_;
    bool confirmed_ = false;
    QPointer<QMessageBox> dialog_;

    QLabel* headerTitle_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    std::array<PhaseRow, 5> phaseRows_{};
    QLabel* brandIcon_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusTitle_ = nullptr;
    QLabel* statusText_ = nullptr;
    QScrollArea* failureArea_ = nullptr;
    QLabel* failureText_ = nullptr;
    QWidget* busyBox_ = nullptr;
    BusyIndicator* busyIndicator_ = nullptr;
    QLabel* footerNote_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* uninstallButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};

}  // namespace varnel::uninstaller
