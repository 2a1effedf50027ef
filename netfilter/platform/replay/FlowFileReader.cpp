/*
 * Turns one line of a JSON Lines replay file into a ReplayRecord. A line of white space becomes
 * ReplayBlank, and a JSON object is dispatched on its "type" to parseFlow, parseConfigure or
 * parseAdvance. Each parser checks only the keys it reads and returns on the first problem with a
 * reason; other keys are ignored. The JSON parser runs with exceptions off, so a syntax error
 * arrives as a discarded value.
 */
#include "platform/replay/FlowFileReader.h"

#include <cmath>

#include "text/Hex.h"

namespace varnel {

namespace {

using Json = nlohmann::json;

// A result with no record, carrying the reason for the caller.
ReplayLineResult failure(std::string reason)
{
    return ReplayLineResult{std::nullopt, std::move(reason)};
}

// Present and not null.
const Json* given(const Json& object, const char* key)
{
    // A key given as null is treated as absent, so "remoteHostname": null leaves the field at its
    // default.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

ReplayLineResult parseFlow(const Json& object)
{
    ReplayFlow record;
    if (const Json* socket = given(object, "socket")) {
        if (!socket->is_boolean()) {
            return failure("\"socket\" must be true or false");
        }
        record.flow.isSocketFlow = socket->get<bool>();
    }
    if (const Json* hostname = given(object, "remoteHostname")) {
        if (!hostname->is_string()) {
            return failure("\"remoteHostname\" must be a string");
        }
        record.flow.remoteHostname = hostname->get<std::string>();
    }
    if (const Json* endpoint = given(object, "remoteEndpoint")) {
        // An object with a string host and a port in range is a host-and-port
        // endpoint; any other value stands for an endpoint of another kind.
        const Json* host = endpoint->is_object() ? given(*endpoint, "host") : nullptr;
        const Json* port = endpoint->is_object() ? given(*endpoint, "port") : nullptr;
        // The port must be an integer from 0 to 65535. A port such as 80.5, -1 or 70000, a missing
        // or non-string host, or a non-object endpoint makes it OtherEndpoint rather than failing
        // the line.
        if (host != nullptr && host->is_string() && port != nullptr && port->is_number_integer() &&
            port->get<std::int64_t>() >= 0 && port->get<std::int64_t>() <= 65535 &&
            !(port->is_number_unsigned() && port->get<std::uint64_t>() > 65535)) {
            record.flow.remoteEndpoint =
                HostPortEndpoint{host->get<std::string>(), static_cast<std::uint16_t>(port->get<std::int64_t>())};
        } else {
            record.flow.remoteEndpoint = OtherEndpoint{};
        }
    }
    if (const Json* token = given(object, "auditToken")) {
        if (!token->is_string()) {
            return failure("\"auditToken\" must be a string of hexadecimal digits");
        }
        // A token that parseHexBytes rejects fails the line; the token is kept as the bytes it
        // returns.
        auto bytes = parseHexBytes(token->get_ref<const std::string&>());
        if (!bytes) {
            return failure("\"auditToken\" must be an even number of hexadecimal digits");
        }
        record.flow.sourceAppAuditToken = std::move(*bytes);
    }
    if (const Json* identifier = given(object, "signingIdentifier")) {
        if (!identifier->is_string()) {
            return failure("\"signingIdentifier\" must be a string");
        }
        // auditToken is parsed before this check, so the check sees a token given anywhere on the
        // line.
        if (!record.flow.sourceAppAuditToken) {
            return failure("\"signingIdentifier\" needs an \"auditToken\"");
        }
        record.signingIdentifier = identifier->get<std::string>();
    }
    return ReplayLineResult{ReplayRecord{std::move(record)}, {}};
}

// Takes the object by non-const reference because the configuration is moved out of it.
ReplayLineResult parseConfigure(Json& object)
{
    // find rather than given, so null can be told from missing: a missing key fails the line,
    // while null gives a ReplayConfigure with no configuration.
    auto it = object.find("vendorConfiguration");
    if (it == object.end()) {
        return failure("\"vendorConfiguration\" is missing");
    }
    if (it->is_null()) {
        return ReplayLineResult{ReplayRecord{ReplayConfigure{}}, {}};
    }
    if (!it->is_object()) {
        return failure("\"vendorConfiguration\" must be an object or null");
    }
    // Moved, not copied: copying a deeply nested value would recurse once
    // per level.
    return ReplayLineResult{ReplayRecord{ReplayConfigure{std::make_shared<const Json>(std::move(*it))}}, {}};
}

ReplayLineResult parseAdvance(const Json& object)
{
    const Json* seconds = given(object, "seconds");
    // Integers pass as well as fractions, and so do negative values: -1 and 0.5 are accepted,
    // while "5" (a string) or a non-finite value fails.
    if (seconds == nullptr || !seconds->is_number() || !std::isfinite(seconds->get<double>())) {
        return failure("\"seconds\" must be a number");
    }
    return ReplayLineResult{ReplayRecord{ReplayAdvance{seconds->get<double>()}}, {}};
}

}  // namespace

ReplayLineResult parseReplayLine(std::string_view line)
{
    // An empty line also counts as blank, since nothing in it differs from white space.
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return ReplayLineResult{ReplayRecord{ReplayBlank{}}, {}};
    }
    // The parser would stop at a NUL byte outside a string as if the line
    // ended there; no JSON text holds one.
    Json object = line.find('\0') == std::string_view::npos ? Json::parse(line, nullptr, /*allow_exceptions=*/false)
                                                            : Json(Json::value_t::discarded);
    if (object.is_discarded()) {
        return failure("not valid JSON");
    }
    if (!object.is_object()) {
        return failure("not a JSON object");
    }
    // A null or non-string "type" fails with the same reason as a missing one.
    const Json* type = given(object, "type");
    if (type == nullptr || !type->is_string()) {
        return failure("\"type\" is missing");
    }
    const auto& name = type->get_ref<const std::string&>();
    if (name == "flow") {
        return parseFlow(object);
    }
    if (name == "configure") {
        return parseConfigure(object);
    }
    if (name == "advance") {
        return parseAdvance(object);
    }
    // A line with a known shape but another type name, such as "flows", fails here.
    return failure("unknown \"type\"");
}

}  // namespace varnel
