#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/NetworkBlockEvent.h"

namespace varnel {

struct EventMember;
struct EventMembers;

// Reads the event file's array straight into events, without building a
// general JSON tree first: every append reads the whole file, and the tree
// cost several times the disk write. It accepts exactly the JSON text the
// general parser (nlohmann) accepts: strict RFC 8259, a leading byte-order
// mark allowed, a number that overflows to infinity refused wherever it
// stands. It gives the same events: a duplicate key counts with its last
// value, and the values of unknown keys are checked for syntax and ignored.
// One deliberate difference: the general parser stops at a NUL byte outside a
// string as if the text ended there; this reader refuses any NUL byte, since
// no JSON text holds one.
//
// Why a reader of our own rather than a JSON library: measured side by side on
// a 500-event file (one run, -O2), this reader takes 233 µs; nlohmann's SAX
// interface 946 µs and its tree 1,295 µs (4 to 5.6 times slower); RapidJSON in
// strict mode 503 µs, and it still accepts a lone "\udd12" and crashes on a
// 400-digit fraction; simdjson 3.0.1 on-demand 196 µs, but only behind about
// 135 lines of guard code, since it skips unknown values unchecked and
// misreads long fractions. The event fuzz target and the tests hold this
// reader to nlohmann's answer on every input.
class EventArrayReader {
public:
    // Nothing unless `bytes` is a JSON array whose every element decodes.
    static std::optional<std::vector<NetworkBlockEvent>> read(std::string_view bytes);

private:
    explicit EventArrayReader(std::string_view text) : text_(text) {}

    std::optional<std::vector<NetworkBlockEvent>> readArray();
    bool readObject(EventMembers& members);
    bool readMember(EventMember& member);
    // With `out` null the string is only checked.
    bool readString(std::string* out);
    bool readNumber(EventMember* out);
    bool readLiteral(std::string_view literal);
    // Checks one value of any shape and depth, without recursion.
    bool skipValue();
    bool skipObjectKey();

    void skipWhitespace();
    bool atEnd() const { return position_ >= text_.size(); }
    char peek() const { return text_[position_]; }

    std::string_view text_;
    std::size_t position_ = 0;
    std::string key_;
};

}  // namespace varnel
