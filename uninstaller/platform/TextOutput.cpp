/*
 * Writes bytes to a C stream and flushes, so each trace echo shows at once.
 */
#include "TextOutput.h"

namespace varnel::uninstaller {

void StreamOutput::write(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream_);
    std::fflush(stream_);
}

}  // namespace varnel::uninstaller
