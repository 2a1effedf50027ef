#pragma once

#include <QDateTime>

namespace varnel::uninstaller {

// The time stamps of the trace come from a WallClock, so tests can fix them.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual QDateTime now() const = 0;
};

class SystemWallClock final : public WallClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

}  // namespace varnel::uninstaller
