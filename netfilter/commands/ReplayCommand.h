#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ConfigurationSource.h"
#include "platform/Logger.h"

namespace varnel {

struct ReplayOptions {
    std::filesystem::path flowFile;
    std::filesystem::path dataDirectory;
    std::shared_ptr<const VendorConfiguration> initialConfiguration;  // null: none
    double startTime = 0;                                             // seconds since 1970
    // The rule file is the data directory's. The key that verifies it; none: the key built in. Lets
    // whoever issues rule files try one out before a build trusts its key.
    std::optional<std::vector<unsigned char>> rulePublicKey;
    std::shared_ptr<LogSink> logSink;  // none: the default sink
};

// Runs a recorded flow file through the filter provider with a clock that
// moves only by the file's "advance" lines. Prints the summary to `out` and
// one "line N: reason" per invalid line to `err`. Returns 0, 1 when a line
// was not valid, 2 when the file could not be read.
int runReplay(const ReplayOptions& options, std::ostream& out, std::ostream& err);

}  // namespace varnel
