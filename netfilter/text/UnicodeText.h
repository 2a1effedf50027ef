#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <functional>
#include <optional>

#include <unicode/ubrk.h>

// Text helpers of the scam heuristics. A "character" here is what a user
// sees as one character: an extended grapheme cluster, so a letter with a
// combining mark is one character. Pure ASCII text (nearly every host name)
// never reaches ICU: there every byte is one character.
//
// Input may be any bytes. Ill-formed UTF-8 never crashes anything here; ICU
// treats each ill-formed sequence as one replacement character.
namespace varnel::unicode_text {

bool isAscii(std::string_view text) noexcept;

// Counts user-perceived characters (extended grapheme clusters) of UTF-8
// text against a limit. The ICU break iterator is opened on first need only:
// ASCII text and text whose byte length is already within the limit never
// need it, because a cluster is at least one byte. One counter serves one
// thread; keep it for a run of checks to open the iterator once.
class GraphemeCounter {
public:
    GraphemeCounter() = default;
    GraphemeCounter(const GraphemeCounter&) = delete;
    GraphemeCounter& operator=(const GraphemeCounter&) = delete;
    ~GraphemeCounter();

    // True when `text` has more than `limit` characters; nothing when ICU
    // fails, which leaves the caller unable to vouch for the text.
    std::optional<bool> exceeds(std::string_view text, std::size_t limit);

private:
    std::optional<bool> exceedsUnicode(std::string_view text, std::size_t limit);

    UBreakIterator* iterator_ = nullptr;
};

// Length of the well-formed UTF-8 sequence at the start of `text` (1 to 4),
// or 0 when it starts with an ill-formed one or is empty.
std::size_t utf8SequenceLength(std::string_view text) noexcept;

// Strictly well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool isValidUtf8(std::string_view text) noexcept;

// Full Unicode lower-case mapping of the root locale (so "ß" stays and a
// final capital sigma becomes "ς"); plain byte mapping for ASCII text.
std::string lowercased(std::string_view text);

// Removes white space and line breaks from both ends: the Unicode space
// separators, U+2028, U+2029, tab, LF, VT, FF, CR and NEL (U+0085). Bytes
// that are not valid UTF-8 are never trimmed.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// Removes space, tab and every other Unicode space separator (general
// category Zs) from both ends. Line breaks are not horizontal space.
std::string_view trimHorizontalSpace(std::string_view text) noexcept;

// The characters of `text`, in order, as views into it.
std::vector<std::string_view> characters(std::string_view text);

// True when `text` starts with `prefix` (ASCII) and `prefix` ends on a
// character boundary of `text`: "!" does not start "!\u0301x", whose first
// character is "!" with an accent.
bool startsWithCharacters(std::string_view text, std::string_view prefix);

// Byte offsets of every occurrence of the ASCII character `character` in a
// non-ASCII text that stands as a character of its own, not as the base of
// a cluster such as "." followed by a combining mark.
std::vector<std::size_t> standaloneOffsets(std::string_view text, char character);

// Calls visit(offset) for each byte offset at which `character` (ASCII)
// stands as a character of its own, in increasing order, until visit returns
// false. `ascii` must be isAscii(text).
template <typename Visit>
void forEachStandalone(std::string_view text, bool ascii, char character, Visit&& visit)
{
    if (ascii) {
        for (std::size_t at = text.find(character); at != std::string_view::npos; at = text.find(character, at + 1)) {
            if (!visit(at)) {
                return;
            }
        }
        return;
    }
    for (std::size_t offset : standaloneOffsets(text, character)) {
        if (!visit(offset)) {
            return;
        }
    }
}

// Splits at every standalone occurrence of `separator` and calls
// visit(piece) for each non-empty piece, until visit returns false.
// `ascii` must be isAscii(text).
template <typename Visit>
void forEachNonEmptyPiece(std::string_view text, bool ascii, char separator, Visit&& visit)
{
    std::size_t begin = 0;
    bool going = true;
    forEachStandalone(text, ascii, separator, [&](std::size_t offset) {
        if (offset > begin) {
            going = visit(text.substr(begin, offset - begin));
        }
        begin = offset + 1;
        return going;
    });
    if (going && begin < text.size()) {
        visit(text.substr(begin));
    }
}

}  // namespace varnel::unicode_text

namespace varnel {

// Hash and equality that let string-keyed containers be searched with a
// std::string_view, without building a std::string per lookup.
struct TransparentStringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace varnel
