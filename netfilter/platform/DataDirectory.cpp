#include "platform/DataDirectory.h"

namespace varnel {

std::filesystem::path defaultDataDirectory()
{
    return VARNEL_DATA_DIR;
}

}  // namespace varnel
