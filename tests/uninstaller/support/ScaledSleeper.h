#pragma once

#include "platform/Sleeper.h"

#include <QtGlobal>
#include <vector>

namespace varnel::uninstaller::test {

// Pauses for real, but `scale` times shorter than asked, and keeps the virtual
// time the run believes has passed. For tests with real processes: they get
// real time to start and end, and a minute of waiting takes a few seconds.
class ScaledSleeper final : public Sleeper {
public:
    explicit ScaledSleeper(int scale = 20) : scale_(scale) {}
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;

    qint64 virtualNow() const { return virtualNow_; }
    std::vector<qint64> pauses;

private:
    int scale_;
    qint64 virtualNow_ = 0;
};

}  // namespace varnel::uninstaller::test
