#pragma once

#include <cstdint>

namespace varnel {

// The offset from UTC that a time zone has at a given instant. The commands
// that show times to people take one, so that their output does not depend on
// the machine they run on when tests do not want it to.
class TimeZone {
public:
    virtual ~TimeZone() = default;
    // Seconds east of UTC at `unixSeconds` (seconds since 1970).
    virtual int offsetSecondsAt(std::int64_t unixSeconds) const = 0;
};

// The zone of this process's C library (TZ, else /etc/localtime), with its
// daylight-saving rules.
class SystemTimeZone final : public TimeZone {
public:
    int offsetSecondsAt(std::int64_t unixSeconds) const override;
};

// One offset all year round.
class FixedOffsetTimeZone final : public TimeZone {
public:
    explicit FixedOffsetTimeZone(int offsetSeconds) : offset_(offsetSeconds) {}
    int offsetSecondsAt(std::int64_t) const override { return offset_; }

private:
    int offset_;
};

}  // namespace varnel
