/*
 * Collects records in the order they are given and writes them only in bytes(). The output is a
 * 12-byte header, the one question and an answer section, with no authority or additional records.
 */
#pragma once

// Builds DNS messages byte by byte for tests, so that each test shows the
// exact message it feeds the parser. Names are written label by label; the
// owner "@" stands for a compression pointer to the question's name.

#include <arpa/inet.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::linux_platform::test {

// Record type numbers as written on the wire: kTypeA and kTypeAaaa pick a question's type and are
// also written by a and aaaa, and kTypeCname is written by cname.
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeCname = 5;
inline constexpr std::uint16_t kTypeAaaa = 28;

// Network byte order, high byte first: 0x8180 gives 0x81 and then 0x80.
inline void appendU16(std::vector<std::uint8_t>& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
}

// Two 16-bit halves, high half first, so 300 gives 00 00 01 2c.
inline void appendU32(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    appendU16(bytes, static_cast<std::uint16_t>(value >> 16));
    appendU16(bytes, static_cast<std::uint16_t>(value & 0xffff));
}

// "example.org" becomes 7 "example" 3 "org" 0; an empty name writes only the closing zero, which
// is the root name.
inline void appendName(std::vector<std::uint8_t>& bytes, std::string_view name)
{
    if (name == "@") {
        // Offset 12 is where the question's name starts, right after the fixed 12-byte header.
        bytes.push_back(0xc0);
        bytes.push_back(12);
        return;
    }
    while (!name.empty()) {
        const auto dot = name.find('.');
        const auto label = name.substr(0, dot);
        bytes.push_back(static_cast<std::uint8_t>(label.size()));
        bytes.insert(bytes.end(), label.begin(), label.end());
        // When no dot is left the name is used up and the loop ends; a trailing dot ends it the
        // same way.
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    }
    bytes.push_back(0);
}

inline std::vector<std::uint8_t> addressBytes(int family, const std::string& text)
{
    // IPv4 takes 4 bytes and any other family takes 16.
    std::vector<std::uint8_t> bytes(family == AF_INET ? 4 : 16);
    if (::inet_pton(family, text.c_str(), bytes.data()) != 1) {
        // Throws so that a mistyped address fails the test instead of building a zero address.
        throw std::invalid_argument("not an address: " + text);
    }
    return bytes;
}

class DnsMessageBuilder {
public:
    explicit DnsMessageBuilder(std::string question, std::uint16_t type = kTypeA, std::uint16_t id = 0x2a2a)
        : question_(std::move(question)), type_(type), id_(id)
    {
    }

    // The target is written label by label, or as a pointer to the question when it is "@".
    DnsMessageBuilder& cname(std::string owner, std::string target, std::uint32_t ttl)
    {
        std::vector<std::uint8_t> data;
        appendName(data, target);
        return record(std::move(owner), kTypeCname, ttl, std::move(data));
    }
    DnsMessageBuilder& a(std::string owner, const std::string& address, std::uint32_t ttl)
    {
        return record(std::move(owner), kTypeA, ttl, addressBytes(AF_INET, address));
    }
    DnsMessageBuilder& aaaa(std::string owner, const std::string& address, std::uint32_t ttl)
    {
        return record(std::move(owner), kTypeAaaa, ttl, addressBytes(AF_INET6, address));
    }
    // Takes any type and raw data, for records the shorthand methods do not cover; records keep
    // the order of the calls.
    DnsMessageBuilder& record(std::string owner, std::uint16_t type, std::uint32_t ttl, std::vector<std::uint8_t> data)
    {
        records_.push_back({std::move(owner), type, ttl, std::move(data)});
        return *this;
    }
    // A query (QR clear) instead of a response.
    DnsMessageBuilder& asQuery()
    {
        response_ = false;
        return *this;
    }

    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> out;
        appendU16(out, id_);
        appendU16(out, response_ ? 0x8180 : 0x0100);  // QR, RD, RA / RD
        appendU16(out, 1);
        // ANCOUNT counts every record added; NSCOUNT and ARCOUNT below stay zero.
        appendU16(out, static_cast<std::uint16_t>(records_.size()));
        appendU16(out, 0);
        appendU16(out, 0);
        appendName(out, question_);
        appendU16(out, type_);
        appendU16(out, 1);  // IN
        for (const auto& record : records_) {
            appendName(out, record.owner);
            appendU16(out, record.type);
            appendU16(out, 1);
            appendU32(out, record.ttl);
            // The data length is cut to 16 bits and written before the data.
            appendU16(out, static_cast<std::uint16_t>(record.data.size()));
            out.insert(out.end(), record.data.begin(), record.data.end());
        }
        return out;
    }

private:
    struct Record {
        std::string owner;
        std::uint16_t type;
        std::uint32_t ttl;
        std::vector<std::uint8_t> data;
    };
    std::string question_;
    std::uint16_t type_;
    std::uint16_t id_;
    bool response_ = true;
    std::vector<Record> records_;
};

}  // namespace varnel::linux_platform::test
