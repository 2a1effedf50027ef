/*
 * Provides UTF-8 helpers built on ICU: an ASCII test, validation, lower-casing, trimming,
 * splitting into grapheme clusters, finding characters that stand alone as clusters, and a bounded
 * cluster count. Most functions test isAscii first and handle pure ASCII byte by byte, reaching
 * ICU only for other text. The free functions get cluster boundaries from one break iterator per
 * thread and fall back to code points when it cannot be built. GraphemeCounter keeps its own
 * iterator, opened on first need and closed by its destructor.
 */
#include "text/UnicodeText.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace varnel::unicode_text {

namespace {

// Building a character break iterator loads its rules, which costs far more
// than one use; each thread keeps its own because an iterator holds the
// position of its current text.
icu::BreakIterator* characterBreaks()
{
    // Creation runs once per thread, so a failure leaves that thread's iterator null for good, and
    // every later call takes the code-point fall-back.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            created.reset();
        }
        return created;
    }();
    return iterator.get();
}

// Character boundaries of `text` as byte offsets, 0 and text.size()
// included. Without ICU data every code point counts as a character.
std::vector<std::size_t> boundaries(std::string_view text)
{
    std::vector<std::size_t> result;
    result.push_back(0);
    if (text.empty()) {
        return result;
    }
    icu::BreakIterator* iterator = characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = nullptr;
    if (iterator != nullptr) {
        // Passing nullptr lets ICU allocate the UText, which is why both branches below close it.
        utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_SUCCESS(status)) {
            iterator->setText(utext, status);
        }
    }
    if (iterator != nullptr && utext != nullptr && U_SUCCESS(status)) {
        // next() starts after offset 0, which is already stored, and yields each later boundary
        // until DONE. For "e" followed by a combining accent it yields only the end, so the pair
        // is one character.
        for (int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) {
            result.push_back(static_cast<std::size_t>(at));
        }
        // The iterator works on its own shallow copy of the UText and never
        // reads the text again before the next setText.
        utext_close(utext);
    } else {
        if (utext != nullptr) {
            utext_close(utext);
        }
        // Each U8_NEXT step consumes one code point or one ill-formed sequence, and its end
        // becomes a boundary. Lengths are capped at INT32_MAX because the macros use 32-bit
        // offsets.
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size() > INT32_MAX ? INT32_MAX : text.size());
        int32_t offset = 0;
        while (offset < length) {
            UChar32 ignoredCodePoint;
            U8_NEXT(bytes, offset, length, ignoredCodePoint);
            result.push_back(static_cast<std::size_t>(offset));
        }
    }
    // Guarantees the final boundary, which the capped fall-back loop never reaches for texts
    // longer than INT32_MAX.
    if (result.back() != text.size()) {
        result.push_back(text.size());
    }
    return result;
}

// In ASCII only space and tab count; beyond it, Unicode space separators such as U+00A0 count too.
// An ill-formed sequence arrives negative and never counts as space.
bool isHorizontalSpace(UChar32 c)
{
    if (c < 0x80) {
        return c == ' ' || c == '\t';
    }
    return c >= 0 && u_charType(c) == U_SPACE_SEPARATOR;
}

// Counts TAB through CR, NEL, and the space, line and paragraph separators. A negative value from
// an ill-formed sequence stops the trim.
bool isWhitespaceOrNewline(UChar32 c)
{
    if (c < 0) {
        return false;
    }
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
        return true;
    }
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Removes the characters for which `trimmed` holds from both ends. An
// ill-formed sequence reaches `trimmed` as a negative value.
template <typename Predicate>
std::string_view trimWhere(std::string_view text, Predicate trimmed)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size() > INT32_MAX ? INT32_MAX : text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (!trimmed(c)) {
            break;
        }
        begin = next;
    }
    int32_t end = length;
    // The backward scan is bounded by begin, so the two scans never cross. A text made only of
    // trimmed characters ends as an empty view.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (!trimmed(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

// Reads eight bytes at a time through memcpy, which needs no alignment, and tests the top bit of
// all eight with one mask. The tail of under eight bytes is tested byte by byte.
bool isAscii(std::string_view text) noexcept
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if ((word & 0x8080808080808080ULL) != 0) {
            return false;
        }
        p += 8;
        left -= 8;
    }
    while (left > 0) {
        if (static_cast<unsigned char>(*p) >= 0x80) {
            return false;
        }
        ++p;
        --left;
    }
    return true;
}

// Returns the length of the well-formed sequence at the start of text, or 0 for an empty,
// truncated or ill-formed one. The allowed range of the second byte narrows per lead byte, which
// refuses overlong forms, surrogates and values above U+10FFFF. Lead bytes C0, C1 and F5 to FF,
// and bare continuation bytes, give 0. For example, 0xC3 then 0xA9 gives 2, and 0xC3 then 0x41
// gives 0.
std::size_t utf8SequenceLength(std::string_view text) noexcept
{
    if (text.empty()) {
        return 0;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;  // overlong
        } else if (lead == 0xED) {
            high = 0x9F;  // surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;  // overlong
        } else if (lead == 0xF4) {
            high = 0x8F;  // above U+10FFFF
        }
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool isValidUtf8(std::string_view text) noexcept
{
    std::size_t i = 0;
    while (i < text.size()) {
        // A word of eight bytes with no top bit set is skipped at once. Any other word is checked
        // one sequence at a time from i.
        if (text.size() - i >= 8) {
            uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t length = utf8SequenceLength(text.substr(i));
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string lowercased(std::string_view text)
{
    std::string result;
    // ASCII text, and text too long for ICU's 32-bit lengths, has only A to Z lowered.
    if (isAscii(text) || text.size() > INT32_MAX) {
        result.assign(text);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return result;
    }
    result.reserve(text.size());
    icu::StringByteSink<std::string> sink(&result);
    UErrorCode status = U_ZERO_ERROR;
    // Runs full case mapping under the root locale, writing through the sink into result. The
    // output may be longer or shorter than the input, so the reserve is only a hint. Any ICU
    // failure returns the text unchanged.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    return result;
}

std::string_view trimHorizontalSpace(std::string_view text) noexcept
{
    return trimWhere(text, isHorizontalSpace);
}

// Each element is a view into text and is valid only while that text lives.
std::vector<std::string_view> characters(std::string_view text)
{
    std::vector<std::string_view> result;
    if (isAscii(text)) {
        result.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            result.push_back(text.substr(i, 1));
        }
        return result;
    }
    const std::vector<std::size_t> cuts = boundaries(text);
    result.reserve(cuts.size());
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        result.push_back(text.substr(cuts[k], cuts[k + 1] - cuts[k]));
    }
    return result;
}

bool startsWithCharacters(std::string_view text, std::string_view prefix)
{
    if (!text.starts_with(prefix)) {
        return false;
    }
    if (text.size() == prefix.size() || static_cast<unsigned char>(text[prefix.size()]) < 0x80) {
        // Nothing that follows an ASCII character can extend it, except LF
        // after CR, and prefixes here never end in CR.
        return true;
    }
    // A non-ASCII byte after the prefix may extend its last character. Boundaries are therefore
    // computed over at most 64 bytes beyond the prefix, and the prefix counts only if one falls
    // exactly at its end. "e" followed by a combining accent fails.
    const std::vector<std::size_t> cuts = boundaries(text.substr(0, prefix.size() + 64));
    for (std::size_t cut : cuts) {
        if (cut == prefix.size()) {
            return true;
        }
        if (cut > prefix.size()) {
            break;
        }
    }
    return false;
}

// Finds each offset where character forms a one-byte cluster on its own. In "a.b" the dot at
// offset 1 counts, while a dot followed by a combining mark shares its cluster and is skipped.
// Text without that byte returns before any segmentation.
std::vector<std::size_t> standaloneOffsets(std::string_view text, char character)
{
    std::vector<std::size_t> result;
    if (text.find(character) == std::string_view::npos) {
        return result;
    }
    const std::vector<std::size_t> cuts = boundaries(text);
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        if (cuts[k + 1] - cuts[k] == 1 && text[cuts[k]] == character) {
            result.push_back(cuts[k]);
        }
    }
    return result;
}

std::string_view trimWhitespaceAndNewlines(std::string_view text)
{
    return trimWhere(text, isWhitespaceOrNewline);
}

GraphemeCounter::~GraphemeCounter()
{
    if (iterator_ != nullptr) {
        ubrk_close(iterator_);
    }
}

// A cluster takes at least one byte, so a text of at most limit bytes cannot exceed the limit. For
// example, "a\r\nb" has 4 bytes and one CR LF pair, so 3 clusters. Only exceedsUnicode can return
// nothing, when ICU fails.
std::optional<bool> GraphemeCounter::exceeds(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) {
        return false;
    }
    if (isAscii(text)) {
        // In ASCII every byte is a cluster of its own except that CR LF is
        // a single one.
        std::size_t count = text.size();
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i - 1] == '\r' && text[i] == '\n') {
                --count;
            }
        }
        return count > limit;
    }
    return exceedsUnicode(text, limit);
}

// The iterator is opened on first use and then kept. A failed open leaves it null, so a later call
// tries again. Counting starts at ubrk_first and stops once the count passes limit, so a long text
// is not walked to its end.
std::optional<bool> GraphemeCounter::exceedsUnicode(std::string_view text, std::size_t limit)
{
    UErrorCode status = U_ZERO_ERROR;
    if (iterator_ == nullptr) {
        iterator_ = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) {
            iterator_ = nullptr;
            return std::nullopt;
        }
    }
    UText utf8 = UTEXT_INITIALIZER;
    utext_openUTF8(&utf8, text.data(), static_cast<int64_t>(text.size()), &status);
    ubrk_setUText(iterator_, &utf8, &status);
    if (U_FAILURE(status)) {
        utext_close(&utf8);
        return std::nullopt;
    }
    std::size_t count = 0;
    ubrk_first(iterator_);
    while (ubrk_next(iterator_) != UBRK_DONE) {
        if (++count > limit) {
            break;
        }
    }
    utext_close(&utf8);
    return count > limit;
}

}  // namespace varnel::unicode_text
