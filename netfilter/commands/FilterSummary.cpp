/*
 * Prints the totals that every filter command's summary shares: the number of flows seen, one
 * count per finding kind (in `allFindingKinds` order, separated by commas) and the number of
 * events written.
 */
#include "commands/FilterSummary.h"

#include <ostream>

namespace varnel {

void printFilterSummary(std::ostream& out, const FilterDataProviderStatistics& statistics)
{
    out << "flows seen: " << statistics.flowsSeen << "\n";
    out << "findings:";
    const char* separator = " ";
    for (FindingKind kind : allFindingKinds) {
        out << separator << code(kind) << " " << statistics.findings[indexOf(kind)];
        separator = ", ";
    }
    out << "\n";
    out << "events written: " << statistics.eventsWritten << "\n";
}

}  // namespace varnel
