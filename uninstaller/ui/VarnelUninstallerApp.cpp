#include "VarnelUninstallerApp.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace varnel::uninstaller {

UninstallerWindow::UninstallerWindow(UninstallPlatform platform) : view_(new UninstallerView(platform))
{
    setObjectName(QStringLiteral("uninstaller"));
    setWindowTitle(QStringLiteral("Varnel Uninstaller"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // Given to the window manager as size hints, which it honours while the
    // user resizes.
    setMinimumSize(minimumContentSize);
    resize(defaultSize);
}

void UninstallerWindow::closeEvent(QCloseEvent* event)
{
    if (!view_->isDismissible()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

VarnelUninstallerApp::VarnelUninstallerApp(UninstallPlatform platform)
    : window_(std::make_unique<UninstallerWindow>(platform))
{
}

}  // namespace varnel::uninstaller
