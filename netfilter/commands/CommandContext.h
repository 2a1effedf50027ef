#pragma once

#include <iosfwd>

#include "commands/TimeZone.h"
#include "platform/Clock.h"

namespace varnel {

// What a reading command takes from its process: where to print, whether
// standard output is a terminal and colour is welcome, the clock and the time
// zone. The process entry fills it from the real process; tests from their own.
struct CommandContext {
    std::ostream& out;
    std::ostream& err;
    const Clock& clock;
    const TimeZone& timeZone;
    bool outIsTerminal = false;
    bool noColor = false;  // NO_COLOR is set to a non-empty value

    bool useColor() const { return outIsTerminal && !noColor; }
};

// Whether NO_COLOR asks for no colour: set, and not empty.
bool noColorRequested();

}  // namespace varnel
