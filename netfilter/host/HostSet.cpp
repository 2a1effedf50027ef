/*
 * Builds and queries an immutable open-addressing string set with a one-word bit filter in front
 * of it. The constructor hashes each string and probes linearly to drop duplicates. It stores the
 * hash's upper half with the entry number in a slot, sets filter bits, and appends the text to one
 * shared buffer. Lookups read the filter word first and probe slots only on a possible match.
 */
#include "host/HostSet.h"

#include <bit>

namespace varnel {

namespace {

constexpr std::size_t kFilterBitsPerEntry = 12;

std::uint64_t slotOf(std::uint64_t index, std::uint64_t hash)
{
    // The low half holds index + 1, so index 0 is stored as 1 and a zero slot can mean empty.
    return (hash & 0xFFFFFFFF00000000ULL) | (index + 1);
}

}  // namespace

std::uint64_t HostSet::hashOf(std::string_view text)
{
    std::uint64_t state = kHashSeed;
    // Walks from the last byte to the first, so the state after the last n bytes is the hash
    // prefix of every longer suffix.
    for (std::size_t i = text.size(); i-- > 0;) {
        state = hashStep(state, text[i]);
    }
    return hashFinish(state);
}

std::uint64_t HostSet::filterBits(std::uint64_t hash)
{
    // Four 6-bit fields from hash bits 40 to 63 each pick one bit of a word. Fields can coincide,
    // which sets fewer bits.
    return (1ULL << ((hash >> 40) & 63)) | (1ULL << ((hash >> 46) & 63)) | (1ULL << ((hash >> 52) & 63)) |
           (1ULL << ((hash >> 58) & 63));
}

HostSet::HostSet(const std::vector<std::string>& strings)
{
    if (strings.empty()) {
        return;
    }
    // At most half of the slots in use keeps probe sequences short.
    const std::size_t slotCount = std::bit_ceil(std::max<std::size_t>(strings.size() * 2, 8));
    // For example, 1000 strings give 1000 * 12 / 64 = 187, rounded up to 256 words. Fewer than 6
    // strings give 0, raised to 1 word.
    const std::size_t filterWords = std::bit_ceil(std::max<std::size_t>(strings.size() * kFilterBitsPerEntry / 64, 1));
    slots_.assign(slotCount, 0);
    filter_.assign(filterWords, 0);
    slotMask_ = slotCount - 1;
    filterMask_ = filterWords - 1;
    // The distinct strings are kept back to back in one buffer: a string of
    // its own per entry would cost more than twice the memory of a typical
    // domain list.
    std::size_t total = 0;
    for (const auto& text : strings) {
        total += text.size();
    }
    text_.reserve(total);
    ends_.reserve(strings.size());
    for (const auto& text : strings) {
        const std::uint64_t hash = hashOf(text);
        std::uint64_t position = hash & slotMask_;
        bool duplicate = false;
        // At least half the slots are empty, so this linear probe always reaches an empty slot.
        while (slots_[position] != 0) {
            const std::uint64_t slot = slots_[position];
            if ((slot >> 32) == (hash >> 32) && entry((slot & 0xFFFFFFFFULL) - 1) == text) {
                duplicate = true;
                break;
            }
            position = (position + 1) & slotMask_;
        }
        if (duplicate) {
            continue;
        }
        // ends_.size() counts only distinct strings kept so far, so skipped duplicates consume no
        // index.
        slots_[position] = slotOf(ends_.size(), hash);
        filter_[(hash >> 24) & filterMask_] |= filterBits(hash);
        text_ += text;
        ends_.push_back(text_.size());
    }
    text_.shrink_to_fit();
    ends_.shrink_to_fit();
}

std::string_view HostSet::entry(std::size_t index) const
{
    // For example, "ab" then "cde" give ends {2, 5}, so entry 1 is text_[2, 5).
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
}

std::vector<std::string> HostSet::entries() const
{
    std::vector<std::string> result;
    result.reserve(ends_.size());
    for (std::size_t i = 0; i < ends_.size(); ++i) {
        result.emplace_back(entry(i));
    }
    return result;
}

bool HostSet::mayContain(std::uint64_t hash) const
{
    const std::uint64_t bits = filterBits(hash);
    // False proves absence; true still needs probe to confirm.
    return (filter_[(hash >> 24) & filterMask_] & bits) == bits;
}

bool HostSet::probe(std::string_view text, std::uint64_t hash) const
{
    std::uint64_t position = hash & slotMask_;
    for (;;) {
        const std::uint64_t slot = slots_[position];
        if (slot == 0) {
            return false;
        }
        if ((slot >> 32) == (hash >> 32) && entry((slot & 0xFFFFFFFFULL) - 1) == text) {
            return true;
        }
        position = (position + 1) & slotMask_;
    }
}

bool HostSet::containsHashed(std::string_view text, std::uint64_t hash) const
{
    // A default-built set has no slots or filter words to index.
    if (ends_.empty()) {
        return false;
    }
    return mayContain(hash) && probe(text, hash);
}

bool HostSet::containsAnySuffix(std::string_view host, const Suffix* candidates, std::size_t count) const
{
    if (ends_.empty()) {
        return false;
    }
    // Bit i marks candidate i as passing the filter; the 32-bit mask is why at most 32 candidates
    // are allowed.
    std::uint32_t maybe = 0;
    for (std::size_t i = 0; i < count; ++i) {
        maybe |= static_cast<std::uint32_t>(mayContain(candidates[i].hash)) << i;
    }
    while (maybe != 0) {
        // Probes the lowest marked candidate first, then clears its bit with maybe & (maybe - 1).
        const int i = std::countr_zero(maybe);
        maybe &= maybe - 1;
        if (probe(host.substr(candidates[i].offset), candidates[i].hash)) {
            return true;
        }
    }
    return false;
}

}  // namespace varnel
