#pragma once

#include "platform/Sleeper.h"

#include <QObject>
#include <vector>

namespace varnel::uninstaller::test {

// Holds every pause until the test opens the gate, so a test can look at a
// run while it is under way.
class GateSleeper final : public QObject, public Sleeper {
    Q_OBJECT

public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
    void open();

    std::vector<qint64> pauses;
    int waiting = 0;

signals:
    void opened();

private:
    bool open_ = false;
};

}  // namespace varnel::uninstaller::test
