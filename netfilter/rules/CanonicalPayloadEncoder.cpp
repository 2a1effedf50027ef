/*
 * Builds the signed byte form of a rule payload by appending fixed member names and their values,
 * in name order, to one reserved string. Numbers go through appendNumber, with dates first
 * converted to Unix milliseconds. String arrays take a fast path for plain ASCII and the general
 * JSON escaper for everything else. A date that cannot be written makes the whole encoding fail.
 */
#include "rules/CanonicalPayloadEncoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "json/JsonText.h"
#include "platform/TimeBase.h"

namespace varnel {

bool CanonicalPayloadEncoder::appendNumber(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        return false;
    }
    // Zero is caught first because to_chars would write negative zero as "-0".
    if (value == 0) {
        out.push_back('0');  // never "-0"
        return true;
    }
    char buffer[400];  // the largest finite double has 309 integer digits
    std::to_chars_result result;
    // A whole value such as 1.5e15 is written as 1500000000000000.
    if (std::trunc(value) == value) {
        // Precision 0 in fixed notation writes the exact integer value.
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    } else {
        // Without a precision, fixed format gives the shortest digits that read back as the same
        // double, so 0.1 is written as 0.1.
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    }
    if (result.ec != std::errc()) {
        return false;
    }
    out.append(buffer, result.ptr);
    return true;
}

namespace {

bool appendMilliseconds(std::string& out, double secondsSinceReference)
{
    // Seconds since the 2001 reference become Unix milliseconds: 0 gives 978307200000.
    return CanonicalPayloadEncoder::appendNumber(out, unixMillisecondsFromReference(secondsSinceReference));
}

void appendStringArray(std::string& out, const std::vector<std::string>& entries)
{
    out.push_back('[');
    bool first = true;
    for (const auto& entry : entries) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        // Nearly every entry is printable ASCII without a quotation mark or
        // backslash, which is written as it stands.
        const bool plain = std::all_of(entry.begin(), entry.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
        });
        if (plain) {
            out.push_back('"');
            out += entry;
            out.push_back('"');
        } else {
            appendJsonString(out, entry);
        }
    }
    out.push_back(']');
}

std::size_t estimatedSize(const NetworkRulePayload& payload)
{
    // This is only a reservation: 160 covers the fixed text, and each entry adds its length plus
    // two quotes and a comma. A wrong guess costs a reallocation, not wrong output.
    std::size_t size = 160;
    for (const auto& entry : payload.domains) {
        size += entry.size() + 3;
    }
    for (const auto& entry : payload.ipAddresses) {
        size += entry.size() + 3;
    }
    return size;
}

}  // namespace

std::optional<std::string> CanonicalPayloadEncoder::encode(const NetworkRulePayload& payload) const
{
    std::string out;
    out.reserve(estimatedSize(payload));
    // Members are written in name order: domains, expiresAt, ipAddresses, issuedAt, schemaVersion,
    // version.
    out += "{\"domains\":";
    appendStringArray(out, payload.domains);
    out += ",\"expiresAt\":";
    if (!appendMilliseconds(out, payload.expiresAt)) {
        return std::nullopt;
    }
    out += ",\"ipAddresses\":";
    appendStringArray(out, payload.ipAddresses);
    out += ",\"issuedAt\":";
    if (!appendMilliseconds(out, payload.issuedAt)) {
        return std::nullopt;
    }
    out += ",\"schemaVersion\":";
    appendJsonInteger(out, payload.schemaVersion);
    out += ",\"version\":";
    appendJsonInteger(out, payload.version);
    out.push_back('}');
    return out;
}

}  // namespace varnel
