/*
 * Asks the C library's localtime_r for the local offset at an instant, giving zero when the
 * conversion fails.
 */
#include "commands/TimeZone.h"

#include <ctime>

namespace varnel {

int SystemTimeZone::offsetSecondsAt(std::int64_t unixSeconds) const
{
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) {
        return 0;
    }
    return static_cast<int>(local.tm_gmtoff);
}

}  // namespace varnel
