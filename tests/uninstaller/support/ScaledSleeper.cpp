/*
 * Records each pause and adds its full length to the virtual clock, but really sleeps only
 * duration divided by scale.
 */
#include "ScaledSleeper.h"

#include <qcoro/qcorotimer.h>

namespace varnel::uninstaller::test {

QCoro::Task<> ScaledSleeper::sleep(std::chrono::milliseconds duration)
{
    pauses.push_back(duration.count());
    virtualNow_ += duration.count();
    // Integer division: 250 ms at scale 20 sleeps 12 ms.
    co_await QCoro::sleepFor(duration / scale_);
}

}  // namespace varnel::uninstaller::test
