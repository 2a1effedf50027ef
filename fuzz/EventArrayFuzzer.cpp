// The event file's array reader on any bytes. Three promises: it answers as
// the general JSON parser followed by decodeEvent on each element would
// (except on a NUL byte, which the general parser takes for the end);
// writing what it decoded and reading that again gives the same events; and
// it never crashes or hangs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzCheck.h"
#include "events/NetworkBlockEvent.h"
#include "support/EventJsonOracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto events = varnel::decodeEventArray(bytes);
    if (bytes.find('\0') != std::string_view::npos) {
        // The general parser would stop at the NUL; no JSON text holds one.
        FUZZ_CHECK(!events);
    } else {
        FUZZ_CHECK(events == varnel::test::decodeEventArrayThroughJsonTree(bytes));
    }
    if (events) {
        const std::string written = varnel::encodeEventArray(*events);
        FUZZ_CHECK(varnel::decodeEventArray(written) == events);
    }
    return 0;
}
