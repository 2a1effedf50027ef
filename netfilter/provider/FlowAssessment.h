#pragma once

#include "provider/FindingKind.h"

namespace varnel {

// What the destination checks decided for one flow.
struct FlowAssessment {
    enum class Outcome {
        noFinding,             // nothing to record (also: protection off, unusable host, allowlisted)
        finding,               // record `kind`, then go on with the port and rate checks
        enforcementCandidate,  // a blocklist hit with blocking on: log, record, end the pipeline
    };

    Outcome outcome = Outcome::noFinding;
    FindingKind kind = FindingKind::knownThreat;

    static constexpr FlowAssessment noFinding() { return {}; }
    static constexpr FlowAssessment finding(FindingKind kind) { return {Outcome::finding, kind}; }
    static constexpr FlowAssessment enforcementCandidate(FindingKind kind)
    {
        return {Outcome::enforcementCandidate, kind};
    }

    bool operator==(const FlowAssessment&) const = default;
};

}  // namespace varnel
