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

uint64_t PublicSuffixList::RuleSet::hashOf(std::string_view text) noexcept
{
    uint64_t hash = hashSeed;
    for (std::size_t i = text.size(); i-- > 0;) {
        hash = hashStep(hash, text[i]);
    }
    return hash;
}

std::size_t PublicSuffixList::RuleSet::beginRule()
{
    const std::size_t start = arena_.size();
    arena_.append(sizeof(uint32_t), '\0');
    return start;
}

void PublicSuffixList::RuleSet::commitRule(std::size_t start)
{
    const std::size_t length = arena_.size() - start - sizeof(uint32_t);
    if (arena_.size() >= emptySlot) {
        arena_.resize(start);  // beyond what the slots can address; no real list comes near
        return;
    }
    const auto length32 = static_cast<uint32_t>(length);
    std::memcpy(arena_.data() + start, &length32, sizeof length32);
    const std::string_view rule = std::string_view(arena_).substr(start + sizeof(uint32_t));
    const uint64_t hash = hashOf(rule);
    if (contains(rule, hash)) {
        arena_.resize(start);
        return;
    }
    if ((count_ + 1) * 4 > slots_.size() * 3) {
        grow();
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t index = slotOf(hash);
    while (slots_[index].offset != emptySlot) {
        index = (index + 1) & mask;
    }
    slots_[index] = Slot{static_cast<uint32_t>(hash), static_cast<uint32_t>(start)};
    ++count_;
}

std::string_view PublicSuffixList::RuleSet::ruleAt(uint32_t offset) const noexcept
{
    uint32_t length;
    std::memcpy(&length, arena_.data() + offset, sizeof length);
    return std::string_view(arena_.data() + offset + sizeof length, length);
}

bool PublicSuffixList::RuleSet::contains(std::string_view text, uint64_t hash) const noexcept
{
    if (slots_.empty()) {
        return false;
    }
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<uint32_t>(hash);
    for (std::size_t index = slotOf(hash);; index = (index + 1) & mask) {
        const Slot slot = slots_[index];
        if (slot.offset == emptySlot) {
            return false;
        }
        if (slot.tag == tag && ruleAt(slot.offset) == text) {
            return true;
        }
    }
}

void PublicSuffixList::RuleSet::grow()
{
    const std::size_t capacity = slots_.empty() ? 16 : slots_.size() * 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{0, emptySlot});
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    const std::size_t mask = capacity - 1;
    for (const Slot& slot : old) {
        if (slot.offset == emptySlot) {
            continue;
        }
        std::size_t index = slotOf(hashOf(ruleAt(slot.offset)));
        while (slots_[index].offset != emptySlot) {
            index = (index + 1) & mask;
        }
        slots_[index] = slot;
    }
}

PublicSuffixList::PublicSuffixList(BuiltInOnly)
{
    for (std::string_view suffix : fallbackSuffixes) {
        addRule(exact_, suffix);
    }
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

    auto handleLine = [this](std::string_view line) {
        line = unicode_text::trimHorizontalSpace(line);
        if (line.empty() || unicode_text::startsWithCharacters(line, "//")) {
            return;
        }
        if (unicode_text::startsWithCharacters(line, "!")) {
            addRule(exceptions_, line.substr(1));
        } else if (unicode_text::startsWithCharacters(line, "*.")) {
            addRule(wildcard_, line.substr(2));
        } else {
            addRule(exact_, line);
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
        } else if (byte == 0xE2 && i + 2 < size && bytes[i + 1] == 0x80 && (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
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
}

void PublicSuffixList::addRule(RuleSet& set, std::string_view rule)
{
    const std::size_t start = set.beginRule();
    std::string& arena = set.arena();
    if (unicode_text::isAscii(rule)) {
        const std::size_t ruleStart = arena.size();
        arena.append(rule);
        for (std::size_t i = ruleStart; i < arena.size(); ++i) {
            if (arena[i] >= 'A' && arena[i] <= 'Z') {
                arena[i] = static_cast<char>(arena[i] - 'A' + 'a');
            }
        }
    } else {
        arena.append(unicode_text::lowercased(rule));
    }
    set.commitRule(start);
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

    uint64_t hash = RuleSet::hashSeed;
    std::size_t position = base.size();
    for (std::size_t i = n; i-- > 0;) {
        while (position > labels[i].begin) {
            --position;
            hash = RuleSet::hashStep(hash, base[position]);
        }
        labels[i].suffixHash = hash;
    }

    auto lastLabels = [&](std::size_t count) { return std::string(base.substr(labels[n - count].begin)); };

    std::size_t bestLength = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view candidate = base.substr(labels[i].begin);
        const uint64_t candidateHash = labels[i].suffixHash;
        if (exceptions_.contains(candidate, candidateHash)) {
            // For an exception rule of two labels or more this is the rule
            // itself; a one-label exception still yields two labels.
            return lastLabels(std::min(std::max(n - i - 1, std::size_t{1}) + 1, n));
        }
        if (exact_.contains(candidate, candidateHash)) {
            bestLength = std::max(bestLength, n - i);
        }
        if (i + 1 < n && wildcard_.contains(base.substr(labels[i + 1].begin), labels[i + 1].suffixHash)) {
            bestLength = std::max(bestLength, n - i);
        }
    }
    return lastLabels(std::min(bestLength + 1, n));
}

}  // namespace varnel
