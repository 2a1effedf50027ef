// One line of a recorded flow file: any bytes give either a record or the
// reason the line is not valid, never both and never neither.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "platform/replay/FlowFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const varnel::ReplayLineResult result = varnel::parseReplayLine(line);
    FUZZ_CHECK(result.record.has_value() != !result.error.empty());
    if (result.record) {
        if (const auto* configure = std::get_if<varnel::ReplayConfigure>(&*result.record)) {
            FUZZ_CHECK(configure->vendorConfiguration == nullptr || configure->vendorConfiguration->is_object());
        }
    }
    return 0;
}
