#pragma once

#include "UninstallerView.h"

#include <QWidget>
#include <memory>

namespace varnel::uninstaller {

// The uninstaller's one window: titled "Varnel Uninstaller", first opened at
// 720 × 480, never smaller than 680 × 440, showing one UninstallerView. It
// refuses to close while a removal is under way.
class UninstallerWindow final : public QWidget {
    Q_OBJECT

public:
    explicit UninstallerWindow(UninstallPlatform platform);
    UninstallerView& view() { return *view_; }

    static constexpr QSize minimumContentSize{680, 440};
    static constexpr QSize defaultSize{720, 480};

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    UninstallerView* view_;
};

// The application: one window and nothing else. Nothing happens until the
// user confirms the removal in the window.
class VarnelUninstallerApp {
public:
    explicit VarnelUninstallerApp(UninstallPlatform platform);

    UninstallerWindow& window() { return *window_; }
    void show() { window_->show(); }

private:
    std::unique_ptr<UninstallerWindow> window_;
};

}  // namespace varnel::uninstaller
