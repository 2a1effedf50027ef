/*
 * Builds a one-line JSON report for a host by hand, using the same normalisation, public-suffix
 * lookup and rule matching as the filter itself. When the host cannot be normalised, the fields
 * after it are null or false.
 */
#include "commands/ExplainHost.h"

#include <mutex>

#include "json/JsonText.h"
#include "host/NormalizeHost.h"
#include "rules/NetworkBlocklist.h"
#include "scam/ScamGuardian.h"
#include "text/UnicodeText.h"

namespace varnel {

namespace {

// An absent value becomes JSON null rather than a missing key, so every report has the same keys.
void appendOptionalString(std::string& out, const std::optional<std::string>& value)
{
    if (value) {
        appendJsonString(out, *value);
    } else {
        out += "null";
    }
}

}  // namespace

std::string explainHost(std::string_view host, const ScamGuardian& guardian, NetworkBlocklist* blocklist)
{
    const auto normalized = normalizeHost(host);
    std::optional<std::string> registrable;
    if (normalized) {
        registrable = guardian.publicSuffixList().registrableDomain(*normalized);
    }
    // The same call the pipeline's answer comes from, so the rule named here
    // is always the one behind the answer.
    const auto rule = normalized ? guardian.matchingRule(*normalized) : std::nullopt;

    std::string line = "{\"host\":";
    // The input is kept as given, so it can be set beside its normalised form.
    appendJsonString(line, host);
    line += ",\"normalized\":";
    appendOptionalString(line, normalized);
    line += ",\"registrableDomain\":";
    appendOptionalString(line, registrable);
    line += ",\"scamGuardian\":";
    line += rule ? "true" : "false";
    line += ",\"scamRule\":";
    appendOptionalString(line, rule ? std::optional<std::string>(scamRuleName(*rule)) : std::nullopt);
    // The knownThreat key appears only when a blocklist is given. The blocklist is queried with
    // the lowercased normalised host, and a host that cannot be normalised counts as not listed.
    if (blocklist != nullptr) {
        bool listed = false;
        if (normalized) {
            const std::string lowered = unicode_text::lowercased(*normalized);
            listed = blocklist->isBlocked(lowered);
        }
        line += ",\"knownThreat\":";
        line += listed ? "true" : "false";
    }
    line += "}";
    return line;
}

}  // namespace varnel
