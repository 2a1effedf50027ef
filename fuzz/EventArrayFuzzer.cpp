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

namespace {

std::optional<std::vector<varnel::NetworkBlockEvent>> decodeWithGeneralParser(std::string_view bytes)
{
    const nlohmann::json array = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (array.is_discarded() || !array.is_array()) {
        return std::nullopt;
    }
    std::vector<varnel::NetworkBlockEvent> events;
    for (const auto& element : array) {
        auto event = varnel::decodeEvent(element);
        if (!event) {
            return std::nullopt;
        }
        events.push_back(std::move(*event));
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto events = varnel::decodeEventArray(bytes);
    if (bytes.find('\0') != std::string_view::npos) {
        // The general parser would stop at the NUL; no JSON text holds one.
        FUZZ_CHECK(!events);
    } else {
        FUZZ_CHECK(events == decodeWithGeneralParser(bytes));
    }
    if (events) {
        const std::string written = varnel::encodeEventArray(*events);
        FUZZ_CHECK(varnel::decodeEventArray(written) == events);
    }
    return 0;
}
