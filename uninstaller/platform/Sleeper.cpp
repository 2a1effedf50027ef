/*
 * Pauses a coroutine on a Qt timer while the event loop keeps running.
 */
#include "Sleeper.h"

#include <qcoro/qcorotimer.h>

namespace varnel::uninstaller {

QCoro::Task<> TimerSleeper::sleep(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}

}  // namespace varnel::uninstaller
