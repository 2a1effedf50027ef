#include "provider/NormalizeHost.h"

namespace varnel {

// Placeholder until the full normaliser lands.
std::optional<std::string> normalizeHost(std::string_view raw)
{
    std::string s(raw);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    while (!s.empty() && s.back() == '.') s.pop_back();
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace varnel
