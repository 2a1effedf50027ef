#include "scam/PublicSuffixList.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>

#include "platform/FileIO.h"
#include "text/UnicodeText.h"

namespace varnel {

namespace {

struct Label {
    std::size_t begin;
    std::size_t end;
    uint64_t suffixHash;  // hash of the text from `begin` to the end of the host
};

// The labels of one host. Real hosts have a handful, so they live on the
// stack; only absurd inputs spill to the heap.
class LabelList {
public:
    void push(Label label)
    {
        if (size_ < inline_.size()) {
            inline_[size_] = label;
        } else {
            if (heap_.empty()) {
                heap_.assign(inline_.begin(), inline_.end());
            }
            heap_.push_back(label);
        }
        ++size_;
    }
    Label& operator[](std::size_t i) { return size_ <= inline_.size() ? inline_[i] : heap_[i]; }
    std::size_t size() const { return size_; }

private:
    std::array<Label, 32> inline_;  // left uninitialised: only pushed entries are read
    std::vector<Label> heap_;
    std::size_t size_ = 0;
};

}  // namespace

PublicSuffixList::PublicSuffixList(BuiltInOnly)
{
    RuleLists rules;
    for (std::string_view suffix : fallbackSuffixes) {
        addRule(rules.exact, suffix);
    }
    adopt(std::move(rules));
}

void PublicSuffixList::adopt(RuleLists rules)
{
    exact_ = HostSet(std::move(rules.exact));
    wildcard_ = HostSet(std::move(rules.wildcard));
    exceptions_ = HostSet(std::move(rules.exceptions));
}

PublicSuffixList::PublicSuffixList() : PublicSuffixList(fromFirstExisting(resourceLocations())) {}

PublicSuffixList::PublicSuffixList(const std::filesystem::path& file) : PublicSuffixList(BuiltInOnly{})
{
    loadFile(file);
}

PublicSuffixList PublicSuffixList::fromFileBytes(std::string_view fileBytes)
{
    PublicSuffixList list(BuiltInOnly{});
    list.loadRules(fileBytes);
    return list;
}

PublicSuffixList PublicSuffixList::fromFirstExisting(const std::vector<std::filesystem::path>& candidates)
{
    PublicSuffixList list(BuiltInOnly{});
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error)) {
            list.loadFile(candidate);
            break;
        }
    }
    return list;
}

std::vector<std::filesystem::path> PublicSuffixList::resourceLocations()
{
    std::vector<std::filesystem::path> locations;
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && executable.has_parent_path()) {
        locations.push_back(executable.parent_path() / resourceFileName);
    }
#ifdef VARNEL_SHARE_DIR
    locations.push_back(std::filesystem::path(VARNEL_SHARE_DIR) / resourceFileName);
#endif
    return locations;
}

const PublicSuffixList& PublicSuffixList::shared()
{
    // Never destroyed: flow threads may still be looking up hosts while the
    // process exits.
    static const PublicSuffixList* const instance = new PublicSuffixList();
    return *instance;
}

void PublicSuffixList::loadFile(const std::filesystem::path& file)
{
    const ReadResult read = readWholeFile(file);
    if (read.bytes) {
        loadRules(*read.bytes);
    }
}

void PublicSuffixList::loadRules(std::string_view text)
{
    // Text that is not UTF-8 is not a rule file at all: nothing of it is used.
    if (!unicode_text::isValidUtf8(text)) {
        return;
    }
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);  // a byte-order mark belongs to the encoding, not to the first line
    }

    RuleLists rules;
    for (std::string_view suffix : fallbackSuffixes) {
        addRule(rules.exact, suffix);
    }
    auto handleLine = [&rules](std::string_view line) {
        line = unicode_text::trimHorizontalSpace(line);
        if (line.empty() || unicode_text::startsWithCharacters(line, "//")) {
            return;
        }
        if (unicode_text::startsWithCharacters(line, "!")) {
            addRule(rules.exceptions, line.substr(1));
        } else if (unicode_text::startsWithCharacters(line, "*.")) {
            addRule(rules.wildcard, line.substr(2));
        } else {
            addRule(rules.exact, line);
        }
    };

    // Line breaks: LF, CR (so CR LF is a break followed by an empty line,
    // which is dropped), VT, FF, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t lineStart = 0;
    std::size_t i = 0;
    while (i < size) {
        const unsigned char byte = bytes[i];
        std::size_t breakLength = 0;
        if (byte >= 0x0A && byte <= 0x0D) {
            breakLength = 1;
        } else if (byte == 0xC2 && i + 1 < size && bytes[i + 1] == 0x85) {
            breakLength = 2;
        } else if (byte == 0xE2 && i + 2 < size && bytes[i + 1] == 0x80 &&
                   (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
            breakLength = 3;
        }
        if (breakLength == 0) {
            ++i;
            continue;
        }
        if (i > lineStart) {
            handleLine(text.substr(lineStart, i - lineStart));
        }
        i += breakLength;
        lineStart = i;
    }
    if (size > lineStart) {
        handleLine(text.substr(lineStart));
    }
    adopt(std::move(rules));
}

void PublicSuffixList::addRule(std::vector<std::string>& rules, std::string_view rule)
{
    if (unicode_text::isAscii(rule)) {
        std::string& added = rules.emplace_back(rule);
        for (char& c : added) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    } else {
        rules.push_back(unicode_text::lowercased(rule));
    }
}

std::string PublicSuffixList::registrableDomain(std::string_view host) const
{
    LabelList labels;
    bool plainlyJoined = true;  // no empty piece: every candidate is a tail of `host`
    std::size_t pieceStart = 0;
    unicode_text::forEachStandalone(host, unicode_text::isAscii(host), '.', [&](std::size_t dot) {
        if (dot > pieceStart) {
            labels.push(Label{pieceStart, dot, 0});
        } else {
            plainlyJoined = false;
        }
        pieceStart = dot + 1;
        return true;
    });
    if (pieceStart < host.size()) {
        labels.push(Label{pieceStart, host.size(), 0});
    } else {
        plainlyJoined = false;
    }

    const std::size_t n = labels.size();
    if (n < 2) {
        return std::string(host);
    }

    // With empty pieces the labels are joined anew, once; every candidate
    // is then a tail of that text.
    std::string joined;
    std::string_view base = host;
    if (!plainlyJoined) {
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) {
                joined.push_back('.');
            }
            const std::size_t begin = joined.size();
            joined.append(host.substr(labels[i].begin, labels[i].end - labels[i].begin));
            labels[i].begin = begin;
            labels[i].end = joined.size();
        }
        base = joined;
    }

    uint64_t state = HostSet::kHashSeed;
    std::size_t position = base.size();
    for (std::size_t i = n; i-- > 0;) {
        while (position > labels[i].begin) {
            --position;
            state = HostSet::hashStep(state, base[position]);
        }
        labels[i].suffixHash = HostSet::hashFinish(state);
    }

    auto lastLabels = [&](std::size_t count) { return std::string(base.substr(labels[n - count].begin)); };

    std::size_t bestLength = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view candidate = base.substr(labels[i].begin);
        const uint64_t candidateHash = labels[i].suffixHash;
        if (exceptions_.containsHashed(candidate, candidateHash)) {
            // For an exception rule of two labels or more this is the rule
            // itself; a one-label exception still yields two labels.
            return lastLabels(std::min(std::max(n - i - 1, std::size_t{1}) + 1, n));
        }
        if (exact_.containsHashed(candidate, candidateHash)) {
            bestLength = std::max(bestLength, n - i);
        }
        if (i + 1 < n && wildcard_.containsHashed(base.substr(labels[i + 1].begin), labels[i + 1].suffixHash)) {
            bestLength = std::max(bestLength, n - i);
        }
    }
    return lastLabels(std::min(bestLength + 1, n));
}

}  // namespace varnel
