/*
 * Reads a rule file's JSON in one streaming pass: nlohmann's SAX parser calls RuleSaxHandler for
 * each token, and the handler keeps a small stack of frames (envelope, payload, string array) to
 * decide where each value goes. A key sets the target member, and the next scalar or container
 * fills it and records whether it was present or of the wrong type. Unknown or too-deep values are
 * skipped by counting nested containers. After the parse, result() turns the recorded states into
 * the first failure in a fixed order.
 */
#include "rules/RuleJsonReader.h"

#include <array>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace varnel {

namespace {

using Json = nlohmann::json;

// The order matches kMemberPaths and indexes states_; count only sizes the arrays.
enum class Member { schemaVersion, version, issuedAt, expiresAt, domains, ipAddresses, payload, signature, count };

constexpr std::array<const char*, static_cast<std::size_t>(Member::count)> kMemberPaths = {
    "payload.schemaVersion", "payload.version",     "payload.issuedAt", "payload.expiresAt",
    "payload.domains",       "payload.ipAddresses", "payload",          "signature",
};

// states_ is zero-initialised to missing, so every member stays missing until a value of its type
// is read.
enum class MemberState { missing, present, wrongType };

// Where the next value goes.
enum class Target { root, skip, member };

// At most three frames are ever pushed (envelope, payload, strings), and any deeper container is
// skipped, so frames_ never overflows.
enum class Frame { envelope, payload, strings };

class RuleSaxHandler {
public:
    RuleSaxHandler(bool payloadAtRoot, RuleEnvelopeJson& out) : payloadAtRoot_(payloadAtRoot), out_(out) {}

    bool null() { return scalar(Kind::other); }
    bool boolean(bool) { return scalar(Kind::other); }
    bool number_integer(Json::number_integer_t value)
    {
        integer_ = value;
        number_ = static_cast<double>(value);
        return scalar(Kind::integer);
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        number_ = static_cast<double>(value);
        // Above the signed 64-bit maximum the value is kept only as a double and tagged number, so
        // 9223372036854775808 is a wrong type for version but still a valid date.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return scalar(Kind::number);  // no signed 64-bit integer
        }
        integer_ = static_cast<std::int64_t>(value);
        return scalar(Kind::integer);
    }
    // Any fraction or exponent arrives here, so 1.0 is a wrong type for schemaVersion and version.
    bool number_float(Json::number_float_t value, const Json::string_t&)
    {
        number_ = value;
        return scalar(Kind::number);
    }
    bool string(Json::string_t& value)
    {
        // string_ is moved from inside the same scalar call that this sets it for.
        string_ = &value;
        return scalar(Kind::string);
    }
    bool binary(Json::binary_t&) { return scalar(Kind::other); }

    bool start_object(std::size_t) { return container(true); }
    bool start_array(std::size_t) { return container(false); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    bool key(Json::string_t& name)
    {
        // Inside a skipped subtree keys change nothing; otherwise every key first resets the
        // target to skip, so an unknown name leaves its value ignored and only a known name
        // redirects it with pointAt.
        if (skipDepth_ > 0) {
            return true;
        }
        target_ = Target::skip;
        if (depth_ == 0) {
            return true;
        }
        const Frame frame = frames_[depth_ - 1];
        if (frame == Frame::envelope) {
            if (name == "payload") {
                pointAt(Member::payload);
            } else if (name == "signature") {
                pointAt(Member::signature);
            }
        } else if (frame == Frame::payload) {
            // Only these six names match in a payload frame, so a nested "payload" key there is
            // treated as unknown.
            static constexpr std::array<std::pair<std::string_view, Member>, 6> payloadMembers = {{
                {"schemaVersion", Member::schemaVersion},
                {"version", Member::version},
                {"issuedAt", Member::issuedAt},
                {"expiresAt", Member::expiresAt},
                {"domains", Member::domains},
                {"ipAddresses", Member::ipAddresses},
            }};
            for (const auto& [memberName, member] : payloadMembers) {
                if (name == memberName) {
                    pointAt(member);
                    break;
                }
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&)
    {
        // Returning false stops the parse at the first syntax error, and result() then reports
        // notJson before any member check.
        malformed_ = true;
        return false;
    }

    RuleDecodeError result() const
    {
        if (malformed_) {
            return {RuleDecodeFailure::notJson, {}};
        }
        if (!rootIsObject_) {
            return {RuleDecodeFailure::notObject, {}};
        }
        // This order decides which failure is reported when several apply: an envelope without
        // "payload" reports that member, not the six payload members it also lacks.
        if (!payloadAtRoot_ && state(Member::payload) != MemberState::present) {
            return failureOf(Member::payload);
        }
        for (Member member : {Member::schemaVersion, Member::version, Member::issuedAt, Member::expiresAt,
                              Member::domains, Member::ipAddresses}) {
            if (state(member) != MemberState::present) {
                return failureOf(member);
            }
        }
        if (!payloadAtRoot_ && state(Member::signature) != MemberState::present) {
            return failureOf(Member::signature);
        }
        return {};
    }

private:
    enum class Kind { integer, number, string, other };

    MemberState state(Member member) const { return states_[static_cast<std::size_t>(member)]; }
    void setState(Member member, MemberState value) { states_[static_cast<std::size_t>(member)] = value; }

    RuleDecodeError failureOf(Member member) const
    {
        std::string path = kMemberPaths[static_cast<std::size_t>(member)];
        // In payload-at-root mode the 8-character "payload." prefix is dropped, so a missing list
        // is reported as "domains" rather than "payload.domains".
        if (payloadAtRoot_ && path.starts_with("payload.")) {
            path.erase(0, 8);
        }
        return {state(member) == MemberState::missing ? RuleDecodeFailure::missingMember : RuleDecodeFailure::wrongType,
                std::move(path)};
    }

    void pointAt(Member member)
    {
        target_ = Target::member;
        member_ = member;
    }

    // Called whenever a payload value starts, so a repeated "payload" discards what the earlier
    // one filled and only the last occurrence counts.
    void resetPayload()
    {
        for (Member member : {Member::schemaVersion, Member::version, Member::issuedAt, Member::expiresAt,
                              Member::domains, Member::ipAddresses}) {
            setState(member, MemberState::missing);
        }
        out_.payload = NetworkRulePayload{};
    }

    bool scalar(Kind kind)
    {
        if (skipDepth_ > 0) {
            return true;
        }
        // Inside a string array, strings are appended only while the member is still present; one
        // non-string element marks it wrongType and later strings are dropped.
        if (depth_ > 0 && frames_[depth_ - 1] == Frame::strings) {
            if (kind == Kind::string) {
                if (state(member_) == MemberState::present) {
                    strings_->push_back(std::move(*string_));
                }
            } else {
                setState(member_, MemberState::wrongType);
            }
            return true;
        }
        // A scalar as the first value means the root is not an object; rootIsObject_ stays false
        // and result() gives notObject.
        if (target_ == Target::root) {
            target_ = Target::skip;  // the root is not an object
            return true;
        }
        if (target_ != Target::member) {
            return true;
        }
        target_ = Target::skip;
        switch (member_) {
        case Member::schemaVersion:
        case Member::version:
            // A repeated member overwrites both value and state, so a later valid occurrence
            // replaces an earlier wrong one, and the reverse.
            if (kind != Kind::integer) {
                break;
            }
            (member_ == Member::schemaVersion ? out_.payload.schemaVersion : out_.payload.version) = integer_;
            setState(member_, MemberState::present);
            return true;
        case Member::issuedAt:
        case Member::expiresAt:
            if (kind != Kind::integer && kind != Kind::number) {
                break;
            }
            (member_ == Member::issuedAt ? out_.payload.issuedAt : out_.payload.expiresAt) = number_;
            setState(member_, MemberState::present);
            return true;
        case Member::signature:
            if (kind != Kind::string) {
                break;
            }
            out_.signatureText = std::move(*string_);
            setState(member_, MemberState::present);
            return true;
        // A scalar where the payload object belongs clears any payload read so far, then falls
        // through to wrongType.
        case Member::payload: resetPayload(); break;
        // domains and ipAddresses arrive here as scalars, which is a wrong type since they must be
        // arrays.
        default: break;
        }
        setState(member_, MemberState::wrongType);
        return true;
    }

    bool container(bool isObject)
    {
        if (skipDepth_ > 0) {
            ++skipDepth_;
            return true;
        }
        const bool inStrings = depth_ > 0 && frames_[depth_ - 1] == Frame::strings;
        const Target target = target_;
        target_ = Target::skip;
        // A container opened inside a string array is an element of the wrong type; its whole
        // subtree is skipped.
        if (inStrings) {
            setState(member_, MemberState::wrongType);
            skipDepth_ = 1;
            return true;
        }
        // Only an object at the root opens a frame; a root array falls to the skip below and
        // leaves rootIsObject_ false.
        if (target == Target::root && isObject) {
            rootIsObject_ = true;
            if (payloadAtRoot_) {
                resetPayload();
            }
            return push(payloadAtRoot_ ? Frame::payload : Frame::envelope);
        }
        if (target == Target::member) {
            if (member_ == Member::payload) {
                resetPayload();
                if (isObject) {
                    setState(member_, MemberState::present);
                    return push(Frame::payload);
                }
            } else if ((member_ == Member::domains || member_ == Member::ipAddresses) && !isObject) {
                setState(member_, MemberState::present);
                strings_ = member_ == Member::domains ? &out_.payload.domains : &out_.payload.ipAddresses;
                strings_->clear();
                return push(Frame::strings);
            }
            setState(member_, MemberState::wrongType);
        }
        // Unknown and wrong-typed containers are skipped by counting nesting: each start
        // increments, each end decrements, and nothing inside is read.
        skipDepth_ = 1;
        return true;
    }

    bool push(Frame frame)
    {
        frames_[depth_++] = frame;
        return true;
    }

    bool end()
    {
        // A skipped container never pushed a frame, so closing it only lowers skipDepth_ and
        // leaves depth_ alone.
        if (skipDepth_ > 0) {
            --skipDepth_;
            return true;
        }
        if (depth_ > 0) {
            --depth_;
        }
        // After any close, the next value needs a new key before it can fill a member.
        target_ = Target::skip;
        return true;
    }

    const bool payloadAtRoot_;
    RuleEnvelopeJson& out_;
    std::array<MemberState, static_cast<std::size_t>(Member::count)> states_{};
    std::array<Frame, 3> frames_{};
    std::size_t depth_ = 0;
    // Number of open containers being skipped; zero means values are being read.
    std::size_t skipDepth_ = 0;
    Target target_ = Target::root;
    // Meaningful only while target_ is member or a strings frame is open.
    Member member_ = Member::payload;
    // The payload list being filled while a strings frame is open.
    std::vector<std::string>* strings_ = nullptr;
    std::int64_t integer_ = 0;
    double number_ = 0;
    Json::string_t* string_ = nullptr;
    bool rootIsObject_ = false;
    bool malformed_ = false;
};

RuleDecodeError read(std::string_view json, bool payloadAtRoot, RuleEnvelopeJson& out)
{
    // The parser takes a NUL byte outside a string for the end of the text
    // and ignores whatever follows it. No JSON text holds a NUL byte (inside
    // a string it must be escaped), so the file must be refused, not cut.
    if (json.find('\0') != std::string_view::npos) {
        return {RuleDecodeFailure::notJson, {}};
    }
    RuleSaxHandler handler(payloadAtRoot, out);
    try {
        // The final argument makes the parser require that the whole input be one JSON value, so
        // trailing text is a parse error.
        Json::sax_parse(json.begin(), json.end(), &handler, nlohmann::detail::input_format_t::json, true);
    } catch (...) {
        // The parser reports through the handler; only exhaustion of memory
        // could end up here, and a file that cannot be read into memory is
        // as unusable as one that is not JSON.
        return {RuleDecodeFailure::notJson, {}};
    }
    // Also reached after a stopped parse, where result() sees malformed_ and gives notJson.
    return handler.result();
}

}  // namespace

RuleDecodeError RuleJsonReader::readEnvelope(std::string_view json, RuleEnvelopeJson& out)
{
    return read(json, false, out);
}

RuleDecodeError RuleJsonReader::readPayload(std::string_view json, NetworkRulePayload& out)
{
    RuleEnvelopeJson envelope;
    RuleDecodeError error = read(json, true, envelope);
    // The payload is moved out even on failure, so out may hold partial values; callers must check
    // the error before using it.
    out = std::move(envelope.payload);
    return error;
}

}  // namespace varnel
