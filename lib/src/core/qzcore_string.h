// The core's two value types: qz::String, immutable UTF-8 text shared by reference (null is the
// empty text, and empty input never allocates), and qz::Bytes, an immutable byte buffer that keeps
// up to 55 bytes inline so that events and small requests move without heap allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qz {

class String {
public:
    String() = default;
    String(const char* text);  // a null pointer reads as ""
    String(std::string_view text);
    String(std::string&& text);
    String(const String&) = default;
    String(String&& other) noexcept : m_text(std::move(other.m_text)) {}
    String& operator=(const String&) = default;
    String& operator=(String&& other) noexcept {
        m_text = std::move(other.m_text);
        return *this;
    }

    bool empty() const { return !m_text; }
    size_t size() const { return m_text ? m_text->size() : 0; }
    size_t length() const { return size(); }  // what FlatBuffers' object API asks of a string type
    const char* c_str() const { return m_text ? m_text->c_str() : ""; }
    std::string_view view() const { return m_text ? std::string_view(*m_text) : std::string_view(); }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }
    // True when both hold no text: the empty value is the null pointer.
    bool isNull() const { return !m_text; }

    friend bool operator==(const String& a, const String& b) { return a.view() == b.view(); }
    friend bool operator==(const String& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const String& a, const char* b) { return a.view() == std::string_view(b ? b : ""); }
    friend auto operator<=>(const String& a, const String& b) { return a.view() <=> b.view(); }

private:
    std::shared_ptr<const std::string> m_text;
};

namespace detail {
// The inline form of Bytes: up to 55 bytes and their count.
struct SmallBytes {
    std::array<uint8_t, 55> bytes{};
    uint8_t length = 0;
};
}  // namespace detail

class Bytes {
public:
    static constexpr size_t INLINE_CAPACITY = 55;

    Bytes() = default;
    Bytes(std::span<const uint8_t> bytes);
    Bytes(const void* data, size_t size)
        : Bytes(std::span<const uint8_t>(static_cast<const uint8_t*>(data), data ? size : 0)) {}
    Bytes(std::vector<uint8_t>&& bytes);

    // Null for an empty buffer.
    const uint8_t* data() const;
    size_t size() const;
    bool empty() const { return size() == 0; }
    std::span<const uint8_t> span() const { return {data(), size()}; }
    bool isInline() const { return std::holds_alternative<Small>(m_storage); }

private:
    using Small = detail::SmallBytes;
    static_assert(sizeof(Small::bytes) == INLINE_CAPACITY);
    std::variant<Small, std::shared_ptr<const std::vector<uint8_t>>> m_storage;
};

}  // namespace qz
