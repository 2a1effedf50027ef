#include "host/NormalizeHost.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <uriparser/Uri.h>

#include "text/UnicodeText.h"

namespace varnel {

namespace {

constexpr std::size_t kMaxHostCharacters = 253;
constexpr std::size_t kMaxLabelCharacters = 63;
constexpr std::string_view kWildcardPrefix = "*.";
constexpr std::string_view kSchemeMarker = "://";
constexpr std::string_view kFinalCheckPrefix = "https://";

// ICU measures text in int32_t. Trimming and lower-casing can at most triple
// the text on its way through UTF-16 and back, so anything longer than this
// cannot be handed to ICU safely; no usable host comes anywhere near it.
constexpr std::size_t kMaxUnicodeInputBytes = INT32_MAX / 8;

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void asciiLowerInPlace(std::string& text)
{
    for (char& c : text) {
        c = asciiLower(c);
    }
}

bool isAsciiWhiteSpace(char c)
{
    // The ASCII members of the Unicode White_Space property: TAB, LF, VT, FF,
    // CR and SPACE. U+001C..U+001F are not among them.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// --- URL host -----------------------------------------------------------------

// The host of `text` read as an RFC 3986 URL, lower-cased: the authority's
// host without user-info or port, an IP literal without its brackets, never
// percent-decoded. Nothing when the text is not a URL or its host is empty.
std::optional<std::string> urlHost(std::string_view text)
{
    UriUriA uri;
    const char* errorPosition = nullptr;
    if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPosition) != URI_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::string> host;
    if (uri.hostText.first != nullptr && uri.hostText.afterLast > uri.hostText.first) {
        host.emplace(uri.hostText.first, uri.hostText.afterLast);
        asciiLowerInPlace(*host);
    }
    uriFreeUriMembersA(&uri);
    return host;
}

// Whether "https://" + `text` can give a host other than `text` itself. The
// text reaching that parse has neither "/" nor ":", so without a user-info
// "@", a "?" or "#" that ends the authority, or an IP-literal bracket, the
// whole text is the host or the parse fails; both leave it unchanged.
bool finalParseCanChange(std::string_view text)
{
    return text.find_first_of("@?#[]") != std::string_view::npos;
}

// --- Addresses ------------------------------------------------------------------

// Four non-empty dot-separated parts, each an address part. Empty parts (from
// doubled, leading or trailing dots) are skipped, not counted.
bool isDottedQuad(std::string_view text)
{
    int parts = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '.') {
            ++i;
            continue;
        }
        std::size_t end = text.find('.', i);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (++parts > 4 || !isAddressPart(text.substr(i, end - i))) {
            return false;
        }
        i = end;
    }
    return parts == 4;
}

// --- Normalisation, in order ------------------------------------------------------

// Trimming and lower-casing for text that is not pure ASCII: Unicode
// White_Space off both ends, then the full (root-locale) lower-case mapping. Ill-formed UTF-8
// is repaired first, each maximal ill-formed subsequence becoming U+FFFD, so
// the result is always well-formed UTF-8. Nothing when ICU cannot take it.
std::optional<std::string> trimAndLowerUnicode(std::string_view raw)
{
    if (raw.size() > kMaxUnicodeInputBytes) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // One UTF-16 unit per input byte at most: a four-byte sequence gives two
    // units and every ill-formed byte at most one U+FFFD.
    std::vector<UChar> utf16(raw.size() + 1);
    int32_t utf16Length = 0;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16Length, raw.data(),
                         static_cast<int32_t>(raw.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }

    int32_t begin = 0;
    while (begin < utf16Length) {
        int32_t next = begin;
        UChar32 c;
        U16_NEXT(utf16.data(), next, utf16Length, c);
        if (!u_isUWhiteSpace(c)) {
            break;
        }
        begin = next;
    }
    int32_t end = utf16Length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U16_PREV(utf16.data(), begin, previous, c);
        if (!u_isUWhiteSpace(c)) {
            break;
        }
        end = previous;
    }

    std::vector<UChar> lower(static_cast<std::size_t>(end - begin) * 2 + 1);
    int32_t lowerLength =
        u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data() + begin, end - begin, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        lower.resize(static_cast<std::size_t>(lowerLength) + 1);
        lowerLength = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data() + begin, end - begin,
                                   "", &status);
    }
    if (U_FAILURE(status)) {
        return std::nullopt;
    }

    // Three UTF-8 bytes per UTF-16 unit at most.
    std::string utf8(static_cast<std::size_t>(lowerLength) * 3 + 1, '\0');
    int32_t utf8Length = 0;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8Length, lower.data(), lowerLength, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    utf8.resize(static_cast<std::size_t>(utf8Length));
    return utf8;
}

// All trailing dots, then one wildcard prefix; both only shorten the ends.
std::string_view dropTrailingDotsAndWildcard(std::string_view s)
{
    while (!s.empty() && s.back() == '.') {
        s.remove_suffix(1);
    }
    if (s.starts_with(kWildcardPrefix)) {
        s.remove_prefix(kWildcardPrefix.size());
    }
    return s;
}

// Everything after trimming, lower-casing, and cutting trailing dots and one
// wildcard prefix: the URL host, brackets, colon text and dotted quads
// returned as they are, the name checks, the final URL parse.
std::optional<std::string> normalizeTrimmedLowered(std::string s)
{
    if (s.find(kSchemeMarker) != std::string::npos) {
        if (auto host = urlHost(s)) {
            s = std::move(*host);
        }
    }

    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
        s = s.substr(1, s.size() - 2);
    }

    // Anything with a colon is taken as an address (or a name with a port)
    // and passed on as it is; only a text of colons alone is nothing.
    if (s.find(':') != std::string::npos) {
        if (s.find_first_not_of(':') != std::string::npos) {
            return s;
        }
        return std::nullopt;
    }

    if (isDottedQuad(s)) {
        return s;
    }

    if (s.empty()) {
        return std::nullopt;
    }

    unicode_text::GraphemeCounter characters;
    if (characters.exceeds(s, kMaxHostCharacters).value_or(true)) {
        return std::nullopt;
    }

    if (s.find('/') != std::string::npos) {
        return std::nullopt;
    }

    std::string_view rest = s;
    while (!rest.empty()) {
        std::size_t dot = rest.find('.');
        std::string_view label = rest.substr(0, dot);
        if (characters.exceeds(label, kMaxLabelCharacters).value_or(true)) {
            return std::nullopt;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }

    if (finalParseCanChange(s)) {
        std::string url;
        url.reserve(kFinalCheckPrefix.size() + s.size());
        url.append(kFinalCheckPrefix).append(s);
        if (auto host = urlHost(url)) {
            return host;
        }
    }
    return s;
}

// --- ASCII fast path ------------------------------------------------------------

enum CharacterClass : std::uint8_t {
    kLetter = 1 << 0,
    kDigit = 1 << 1,
    kDot = 1 << 2,
    kHyphen = 1 << 3,
    kUnderscore = 1 << 4,
    kOther = 1 << 5,
    kNonAscii = 1 << 6,
};

constexpr std::uint8_t kPlainName = kLetter | kDigit | kDot | kHyphen | kUnderscore;
constexpr std::uint8_t kAddressLike = kDigit | kDot | kHyphen;

constexpr std::array<std::uint8_t, 256> makeClassTable()
{
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t cls = kOther;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            cls = kLetter;
        } else if (c >= '0' && c <= '9') {
            cls = kDigit;
        } else if (c == '.') {
            cls = kDot;
        } else if (c == '-') {
            cls = kHyphen;
        } else if (c == '_') {
            cls = kUnderscore;
        } else if (c >= 0x80) {
            cls = kNonAscii;
        }
        table[static_cast<std::size_t>(c)] = cls;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kClassOf = makeClassTable();

}  // namespace

bool isAddressPart(std::string_view piece)
{
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty()) {
        return false;
    }
    unsigned value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) {
            return false;  // only grows from here
        }
    }
    return !negative || value == 0;
}

std::optional<std::string> normalizeHost(std::string_view raw)
{
    // Pure ASCII is nearly all input. For it, trimming and lower-casing need
    // no ICU, cutting trailing dots and the wildcard only moves the ends of
    // the view, and one pass then lower-cases the rest while noting which
    // kinds of character it holds and how long its labels are. A name of
    // letters, digits, hyphens, underscores and dots cannot change under
    // either URL parse, so it is settled right here in that one pass.
    std::string_view view = raw;
    while (!view.empty() && isAsciiWhiteSpace(view.front())) {
        view.remove_prefix(1);
    }
    while (!view.empty() && isAsciiWhiteSpace(view.back())) {
        view.remove_suffix(1);
    }
    view = dropTrailingDotsAndWildcard(view);

    std::string s(view.size(), '\0');
    std::uint8_t classes = 0;
    std::size_t labelLength = 0;
    std::size_t longestLabel = 0;
    for (std::size_t i = 0; i < view.size(); ++i) {
        const char c = view[i];
        const std::uint8_t cls = kClassOf[static_cast<unsigned char>(c)];
        classes |= cls;
        s[i] = asciiLower(c);
        if (cls == kDot) {
            longestLabel = labelLength > longestLabel ? labelLength : longestLabel;
            labelLength = 0;
        } else {
            ++labelLength;
        }
    }
    longestLabel = labelLength > longestLabel ? labelLength : longestLabel;

    if (classes & kNonAscii) {
        auto lowered = trimAndLowerUnicode(raw);
        if (!lowered) {
            return std::nullopt;
        }
        return normalizeTrimmedLowered(std::string(dropTrailingDotsAndWildcard(*lowered)));
    }

    if ((classes & ~kPlainName) != 0) {
        return normalizeTrimmedLowered(std::move(s));
    }

    // A plain name: no "://", bracket or colon, so it is neither a URL nor
    // colon text; no CR LF, so bytes are characters; no "/" or URL
    // delimiter, so the final parse would give the text back.
    if ((classes & ~kAddressLike) == 0 && isDottedQuad(s)) {
        return s;
    }
    if (s.empty() || s.size() > kMaxHostCharacters || longestLabel > kMaxLabelCharacters) {
        return std::nullopt;
    }
    return s;
}

}  // namespace varnel
