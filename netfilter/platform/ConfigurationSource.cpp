#include "platform/ConfigurationSource.h"

namespace varnel {

std::optional<VendorConfiguration> parseVendorConfiguration(std::string_view bytes)
{
    // The parser would take a NUL byte for the end of the text and accept
    // what came before it.
    if (bytes.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace varnel
