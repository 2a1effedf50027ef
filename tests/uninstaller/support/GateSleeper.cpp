/*
 * Records each requested pause, then returns at once if the gate is open; otherwise it counts
 * itself in `waiting` and suspends until `opened` is emitted.
 */
#include "GateSleeper.h"

#include <qcoro/qcorosignal.h>

namespace varnel::uninstaller::test {

QCoro::Task<> GateSleeper::sleep(std::chrono::milliseconds duration)
{
    pauses.push_back(duration.count());
    if (open_) {
        co_return;
    }
    ++waiting;
    co_await qCoro(this, &GateSleeper::opened);
    --waiting;
}

void GateSleeper::open()
{
    // The flag is set before the signal, so pauses begun after opening skip the wait entirely.
    open_ = true;
    emit opened();
}

}  // namespace varnel::uninstaller::test
