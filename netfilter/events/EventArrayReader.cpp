/*
 * Parses the event file's JSON array by hand with one cursor, position_, that every method
 * advances over text_. readArray walks the elements. Each object goes through readObject, which
 * sends the eight known keys to readMember and any other key to skipValue, then hands the filled
 * EventMembers to eventFromMembers. readString and readNumber serve both paths: they store a value
 * when given an output and only check it when given null, so a skipped value meets the same syntax
 * rules as a read one. Any error returns false up the chain and the whole array yields nothing,
 * with no partial result.
 */
#include "events/EventArrayReader.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "events/EventMember.h"
#include "json/JsonText.h"
#include "text/Hex.h"
#include "text/UnicodeText.h"

namespace varnel {

namespace {

// Bytes that end the plain run of a string: the closing quote, an escape,
// control characters (not allowed unescaped) and the bytes of multi-byte
// sequences (checked separately).
constexpr auto kStringStop = [] {
    // Built once at compile time; readString indexes it by the byte as unsigned char, so all 256
    // entries are needed.
    std::array<bool, 256> stop{};
    for (int c = 0; c < 256; ++c) {
        stop[c] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
    }
    return stop;
}();

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Encodes a code point that readString has already range-checked, e.g. 0xE9 is below 0x800 and
// gives the two bytes 0xC3 0xA9; lone surrogates never reach here because readString refuses them.
void appendUtf8(std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// What strtod gives, as the general parser takes it, for the numbers that
// from_chars reports out of range: infinity for overflow (then rejected),
// zero or a subnormal for underflow. The C locale keeps "." the decimal
// point whatever locale the process has set.
double parseOutOfRangeDouble(std::string_view token)
{
    // Created once on the first call and kept for the process; if newlocale fails, plain strtod
    // runs under whatever locale is current.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // strtod needs a terminated string, and the token is a view into the middle of the file.
    std::string terminated(token);
    if (cLocale == static_cast<locale_t>(0)) {
        return std::strtod(terminated.c_str(), nullptr);
    }
    return ::strtod_l(terminated.c_str(), nullptr, cLocale);
}

}  // namespace

std::optional<std::vector<NetworkBlockEvent>> EventArrayReader::read(std::string_view bytes)
{
    // Each call gets a fresh reader, so position_ and key_ start over.
    return EventArrayReader(bytes).readArray();
}

void EventArrayReader::skipWhitespace()
{
    while (!atEnd()) {
        char c = peek();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return;
        }
        ++position_;
    }
}

std::optional<std::vector<NetworkBlockEvent>> EventArrayReader::readArray()
{
    // A leading UTF-8 byte-order mark is skipped only at the very start; anywhere else its bytes
    // fail as an unexpected character.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
        position_ = 3;
    }
    skipWhitespace();
    if (atEnd() || peek() != '[') {
        return std::nullopt;
    }
    ++position_;
    std::vector<NetworkBlockEvent> events;
    skipWhitespace();
    if (!atEnd() && peek() == ']') {
        ++position_;
    } else {
        // Reused for every element; readObject resets it before each object, so no field carries
        // over from the previous event.
        EventMembers members;
        for (;;) {
            skipWhitespace();
            // Anything but an object fails as an event, so there is no need
            // to read it.
            if (atEnd() || peek() != '{' || !readObject(members)) {
                return std::nullopt;
            }
            auto event = eventFromMembers(members);
            if (!event) {
                return std::nullopt;
            }
            events.push_back(std::move(*event));
            skipWhitespace();
            if (atEnd()) {
                return std::nullopt;
            }
            // Consumes the separator: ']' ends the array and ',' asks for another object, so a
            // trailing comma as in [{...},] fails at the '{' check on the next pass.
            char c = text_[position_++];
            if (c == ']') {
                break;
            }
            if (c != ',') {
                return std::nullopt;
            }
        }
    }
    skipWhitespace();
    // Anything after the closing bracket other than whitespace, a NUL byte included, makes the
    // whole text invalid.
    if (!atEnd()) {
        return std::nullopt;
    }
    return events;
}

bool EventArrayReader::readObject(EventMembers& members)
{
    // Every member goes back to missing, so that a key absent from this object reads as missing
    // rather than as the previous object's value.
    for (EventMember* member : {&members.id, &members.timestamp, &members.host, &members.appIdentifier,
                                &members.decision, &members.reason, &members.reasonTitle, &members.port}) {
        member->kind = EventMember::Kind::missing;
        member->text.clear();
    }
    ++position_;  // '{'
    skipWhitespace();
    if (!atEnd() && peek() == '}') {
        ++position_;
        return true;
    }
    for (;;) {
        skipWhitespace();
        if (atEnd() || peek() != '"') {
            return false;
        }
        key_.clear();
        // key_ is a field so that its buffer is reused across keys.
        if (!readString(&key_)) {
            return false;
        }
        skipWhitespace();
        if (atEnd() || peek() != ':') {
            return false;
        }
        ++position_;
        skipWhitespace();
        EventMember* member = members.find(key_);
        // A known key is stored over any earlier value, so with a duplicate key the last one wins;
        // an unknown key's value is only checked.
        if (member ? !readMember(*member) : !skipValue()) {
            return false;
        }
        skipWhitespace();
        if (atEnd()) {
            return false;
        }
        char c = text_[position_++];
        if (c == '}') {
            return true;
        }
        if (c != ',') {
            return false;
        }
    }
}

bool EventArrayReader::readMember(EventMember& member)
{
    if (atEnd()) {
        return false;
    }
    // Cleared first, since a duplicate key may have left text from an earlier value.
    member.text.clear();
    switch (peek()) {
    case '"': member.kind = EventMember::Kind::string; return readString(&member.text);
    case 'n': member.kind = EventMember::Kind::null; return readLiteral("null");
    // Booleans are kept only as other, which eventFromMembers refuses for every one of the eight
    // members.
    case 't': member.kind = EventMember::Kind::other; return readLiteral("true");
    case 'f': member.kind = EventMember::Kind::other; return readLiteral("false");
    case '{':
    case '[': member.kind = EventMember::Kind::other; return skipValue();
    // Every other first byte goes to readNumber, which refuses anything that does not start like a
    // number.
    default: return readNumber(&member);
    }
}

bool EventArrayReader::readLiteral(std::string_view literal)
{
    if (text_.substr(position_, literal.size()) != literal) {
        return false;
    }
    position_ += literal.size();
    return true;
}

bool EventArrayReader::readString(std::string* out)
{
    ++position_;  // opening quote
    for (;;) {
        const std::size_t start = position_;
        const char* cursor = text_.data() + position_;
        const char* const end = text_.data() + text_.size();
        // Finds the longest run of bytes that need no checking and copies it with one append.
        while (cursor != end && !kStringStop[static_cast<unsigned char>(*cursor)]) {
            ++cursor;
        }
        position_ = static_cast<std::size_t>(cursor - text_.data());
        if (out) {
            out->append(text_.data() + start, position_ - start);
        }
        if (atEnd()) {
            return false;
        }
        const auto c = static_cast<unsigned char>(peek());
        if (c == '"') {
            ++position_;
            return true;
        }
        if (c < 0x20) {
            return false;
        }
        if (c >= 0x80) {
            // A well-formed sequence never contains an ASCII byte, so a run of
            // high bytes is checked as a whole.
            const std::size_t runStart = position_;
            while (!atEnd() && static_cast<unsigned char>(peek()) >= 0x80) {
                ++position_;
            }
            std::string_view run = text_.substr(runStart, position_ - runStart);
            if (!unicode_text::isValidUtf8(run)) {
                return false;
            }
            if (out) {
                out->append(run);
            }
            continue;
        }
        // A backslash.
        ++position_;
        if (atEnd()) {
            return false;
        }
        char escape = text_[position_++];
        char plain = 0;
        switch (escape) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return false;
        }
        if (escape != 'u') {
            if (out) {
                out->push_back(plain);
            }
            continue;
        }
        // Reads exactly four hex digits and moves past them only on success; -1 means too few
        // bytes are left or a digit is not hex.
        auto readHex4 = [this]() -> long {
            if (text_.size() - position_ < 4) {
                return -1;
            }
            long value = 0;
            for (int i = 0; i < 4; ++i) {
                int digit = hexDigitValue(text_[position_ + i]);
                if (digit < 0) {
                    return -1;
                }
                value = value * 16 + digit;
            }
            position_ += 4;
            return value;
        };
        long codePoint = readHex4();
        if (codePoint < 0) {
            return false;
        }
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            // A high surrogate must be followed at once by an escaped low one.
            if (text_.substr(position_, 2) != "\\u") {
                return false;
            }
            position_ += 2;
            long low = readHex4();
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
        } else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
            // A low surrogate with no high one before it is refused.
            return false;
        }
        if (out) {
            appendUtf8(*out, static_cast<std::uint32_t>(codePoint));
        }
    }
}

bool EventArrayReader::readNumber(EventMember* out)
{
    const std::size_t start = position_;
    bool negative = false;
    bool integral = true;
    if (!atEnd() && peek() == '-') {
        negative = true;
        ++position_;
    }
    if (atEnd()) {
        return false;
    }
    // A leading 0 stands alone: in 01 the number ends after the 0, and the caller then fails on
    // the 1.
    if (peek() == '0') {
        ++position_;
    } else if (isDigit(peek())) {
        while (!atEnd() && isDigit(peek())) {
            ++position_;
        }
    } else {
        return false;
    }
    if (!atEnd() && peek() == '.') {
        integral = false;
        ++position_;
        // A point must be followed by at least one digit, so 1. and 1.e5 are refused.
        if (atEnd() || !isDigit(peek())) {
            return false;
        }
        while (!atEnd() && isDigit(peek())) {
            ++position_;
        }
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
        integral = false;
        ++position_;
        if (!atEnd() && (peek() == '+' || peek() == '-')) {
            ++position_;
        }
        if (atEnd() || !isDigit(peek())) {
            return false;
        }
        while (!atEnd() && isDigit(peek())) {
            ++position_;
        }
    }
    // Even a number that is skipped is converted: the general parser rejects
    // one that overflows to infinity wherever it stands.
    EventMember scratch;
    if (!out) {
        out = &scratch;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + position_;
    // Integers that do not fit 64 bits become floating-point numbers, as
    // they do in the general parser.
    if (integral && negative) {
        // Negative whole numbers try int64 and the others uint64; values such as
        // 18446744073709551616 or -9223372036854775809 come back out of range and fall through to
        // the double path.
        auto [end, error] = std::from_chars(first, last, out->integer);
        if (error == std::errc() && end == last) {
            out->kind = EventMember::Kind::integer;
            return true;
        }
    } else if (integral) {
        auto [end, error] = std::from_chars(first, last, out->unsignedInteger);
        if (error == std::errc() && end == last) {
            out->kind = EventMember::Kind::unsignedInteger;
            return true;
        }
    }
    out->kind = EventMember::Kind::floating;
    // from_chars reads the whole token including its exponent; both 1e400 and 1e-400 come back out
    // of range.
    auto [end, error] = std::from_chars(first, last, out->floating);
    if (error == std::errc::result_out_of_range) {
        // Here 1e400 becomes infinity and is refused below, while 1e-400 becomes zero or a
        // subnormal and is accepted.
        out->floating = parseOutOfRangeDouble(std::string_view(first, static_cast<std::size_t>(last - first)));
    } else if (error != std::errc() || end != last) {
        return false;
    }
    return std::isfinite(out->floating);
}

// Used by skipValue after an opening '{' and after each ',' inside an object, so every object
// member is checked as key, colon, then value.
bool EventArrayReader::skipObjectKey()
{
    skipWhitespace();
    if (atEnd() || peek() != '"' || !readString(nullptr)) {
        return false;
    }
    skipWhitespace();
    if (atEnd() || peek() != ':') {
        return false;
    }
    ++position_;
    return true;
}

bool EventArrayReader::skipValue()
{
    // The open containers, innermost last; unknown keys may hold any depth.
    std::string open;
    for (;;) {
        skipWhitespace();
        if (atEnd()) {
            return false;
        }
        const char c = peek();
        bool valueDone = true;
        // An empty container is a complete value at once; otherwise it is pushed and the loop goes
        // on to its first element, after the first key for an object.
        if (c == '{' || c == '[') {
            ++position_;
            skipWhitespace();
            const char close = c == '{' ? '}' : ']';
            if (!atEnd() && peek() == close) {
                ++position_;
            } else {
                open.push_back(c);
                if (c == '{' && !skipObjectKey()) {
                    return false;
                }
                valueDone = false;
            }
        } else if (c == '"') {
            if (!readString(nullptr)) {
                return false;
            }
        } else if (c == 't') {
            if (!readLiteral("true")) {
                return false;
            }
        } else if (c == 'f') {
            if (!readLiteral("false")) {
                return false;
            }
        } else if (c == 'n') {
            if (!readLiteral("null")) {
                return false;
            }
        } else if (!readNumber(nullptr)) {
            return false;
        }
        if (!valueDone) {
            continue;
        }
        // After a complete value: close containers until one needs another
        // element.
        for (;;) {
            if (open.empty()) {
                return true;
            }
            skipWhitespace();
            if (atEnd()) {
                return false;
            }
            // For {"a":[1,2]}: after 1 the ',' keeps '[' open; after 2 the ']' pops it, then '}'
            // pops '{' and the empty stack ends the value.
            const char next = text_[position_++];
            if (next == ',') {
                if (open.back() == '{' && !skipObjectKey()) {
                    return false;
                }
                break;
            }
            // A close that does not match the innermost open container, as in [1}, fails.
            if (next != (open.back() == '{' ? '}' : ']')) {
                return false;
            }
            open.pop_back();
        }
    }
}

}  // namespace varnel
