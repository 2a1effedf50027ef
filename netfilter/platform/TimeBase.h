#pragma once

// The three time bases in use, and the only place that converts between them:
// seconds since 1970 (clock, configuration expiries, health report), seconds
// since the reference date 2001-01-01T00:00:00Z (rule file and event file),
// and milliseconds since 1970 (the canonical signed form of the rule file).
namespace varnel {

inline constexpr double kReferenceDateSince1970 = 978307200.0;

constexpr double referenceSecondsFromUnix(double secondsSince1970)
{
    return secondsSince1970 - kReferenceDateSince1970;
}

constexpr double unixSecondsFromReference(double secondsSinceReferenceDate)
{
    return secondsSinceReferenceDate + kReferenceDateSince1970;
}

constexpr double unixMillisecondsFromReference(double secondsSinceReferenceDate)
{
    return unixSecondsFromReference(secondsSinceReferenceDate) * 1000.0;
}

}  // namespace varnel
