#include "rules/RulePublicKey.h"

#include <algorithm>

#include "text/Hex.h"

#ifndef VARNEL_RULE_PUBLIC_KEY
#define VARNEL_RULE_PUBLIC_KEY ""
#endif

namespace varnel {

std::optional<std::array<unsigned char, 32>> parsePublicKeyHex(std::string_view hex)
{
    std::array<unsigned char, 32> key{};
    const auto bytes = parseHexBytes(hex);
    if (!bytes || bytes->size() != key.size()) {
        return std::nullopt;
    }
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::span<const unsigned char> rulePublicKey()
{
    // The build checks the setting's form; a malformed value would still only
    // mean "no key".
    static const std::optional<std::array<unsigned char, 32>> key = parsePublicKeyHex(VARNEL_RULE_PUBLIC_KEY);
    if (!key) {
        return {};
    }
    return *key;
}

}  // namespace varnel
