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
