/*
 * Tells whether NO_COLOR, when set and non-empty, asks for no colour.
 */
#include "commands/CommandContext.h"

#include <cstdlib>

namespace varnel {

bool noColorRequested()
{
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && value[0] != '\0';
}

}  // namespace varnel
