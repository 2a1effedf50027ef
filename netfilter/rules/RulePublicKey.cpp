#include "rules/RulePublicKey.h"

#ifndef VARNEL_RULE_PUBLIC_KEY
#define VARNEL_RULE_PUBLIC_KEY ""
#endif

namespace varnel {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<std::array<unsigned char, 32>> parsePublicKeyHex(std::string_view hex)
{
    std::array<unsigned char, 32> key{};
    if (hex.size() != key.size() * 2) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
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
