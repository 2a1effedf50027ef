#pragma once

#include <QTimer>
#include <QWidget>

namespace varnel::uninstaller {

// An indeterminate spinning indicator of regular control size. It turns only
// while it is shown.
class BusyIndicator final : public QWidget {
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

}  // namespace varnel::uninstaller
