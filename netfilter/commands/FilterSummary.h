#pragma once

#include <iosfwd>

#include "provider/FilterDataProvider.h"

namespace varnel {

// The lines every filter command ends with: "flows seen: N", the findings by
// kind (before the throttle) and "events written: N".
void printFilterSummary(std::ostream& out, const FilterDataProviderStatistics& statistics);

}  // namespace varnel
