// Blocks built field by field at their offsets, and the JSON text a test
// expects, written out member by member without a JSON library.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace modtest {

class Block {
public:
    explicit Block(size_t size) : m_bytes(size, 0) {}
    Block& u8(size_t off, uint8_t v) { m_bytes.at(off) = v; return *this; }
    Block& u16(size_t off, uint16_t v) { return u8(off, v & 0xFF).u8(off + 1, v >> 8); }
    Block& u16be(size_t off, uint16_t v) { return u8(off, v >> 8).u8(off + 1, v & 0xFF); }
    Block& u32(size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(off + i, (v >> (8 * i)) & 0xFF);
        return *this;
    }
    Block& i32(size_t off, int32_t v) { return u32(off, static_cast<uint32_t>(v)); }
    Block& text(size_t off, const std::string& s) {
        for (size_t i = 0; i < s.size(); ++i) u8(off + i, static_cast<uint8_t>(s[i]));
        return *this;
    }
    Block& bytes(size_t off, std::initializer_list<uint8_t> b) {
        size_t i = off;
        for (uint8_t v : b) u8(i++, v);
        return *this;
    }
    Block& fill(size_t off, size_t n, uint8_t v) {
        for (size_t i = 0; i < n; ++i) u8(off + i, v);
        return *this;
    }
    const unsigned char* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};

// A JSON string value as the modules print plain ASCII text.
inline std::string q(const std::string& s) { return "\"" + s + "\""; }
inline std::string n(long long v) { return std::to_string(v); }

// An ordered list of members with their printed values.
class Members {
public:
    Members() = default;
    Members(std::initializer_list<std::pair<std::string, std::string>> m) : m_members(m) {}

    // Replaces the value of key, or appends the member when it is absent.
    Members& set(const std::string& key, const std::string& value) {
        for (auto& m : m_members)
            if (m.first == key) { m.second = value; return *this; }
        m_members.emplace_back(key, value);
        return *this;
    }
    // Inserts a member right after `after` (at the front when after is empty).
    Members& insertAfter(const std::string& after, const std::string& key, const std::string& value) {
        auto it = m_members.begin();
        if (!after.empty()) {
            while (it != m_members.end() && it->first != after) ++it;
            if (it != m_members.end()) ++it;
        }
        m_members.insert(it, {key, value});
        return *this;
    }
    std::string text() const {
        std::string s = "{";
        for (size_t i = 0; i < m_members.size(); ++i) {
            if (i) s += ",";
            s += q(m_members[i].first) + ":" + m_members[i].second;
        }
        return s + "}";
    }

private:
    std::vector<std::pair<std::string, std::string>> m_members;
};

// A JSON array of printed values.
inline std::string arr(const std::vector<std::string>& items) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
    return s + "]";
}

// The host configuration record with its colour-type text at byte 96.
inline std::vector<unsigned char> configRecord(const std::string& colorType) {
    std::vector<unsigned char> cfg(160, 0xAB);
    std::memset(cfg.data() + 96, 0, 64);
    std::memcpy(cfg.data() + 96, colorType.data(), colorType.size());
    return cfg;
}

}  // namespace modtest
