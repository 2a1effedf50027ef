/*
 * Reads the system wall clock as fractional seconds since 1970.
 */
#include "platform/Clock.h"

#include <chrono>

namespace varnel {

double SystemClock::now() const
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace varnel
