// normalizeHost on any bytes: it answers (never crashes, never hangs), and an
// answer is never empty and always well-formed UTF-8.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "host/NormalizeHost.h"
#include "text/UnicodeText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const auto host = varnel::normalizeHost(raw);
    if (host) {
        FUZZ_CHECK(!host->empty());
        FUZZ_CHECK(varnel::unicode_text::isValidUtf8(*host));
        // Not idempotent by design, but a result is itself host-like text and
        // must be taken like any other input.
        const auto again = varnel::normalizeHost(*host);
        if (again) {
            FUZZ_CHECK(!again->empty());
            FUZZ_CHECK(varnel::unicode_text::isValidUtf8(*again));
        }
    }
    return 0;
}
