// qz::String and qz::Bytes constructors and accessors. Empty input always gives the null (empty)
// value without allocating; a Bytes of more than 55 bytes shares one heap vector between copies.
#include "core/qzcore_string.h"

#include <cstring>

namespace qz {

// Empty text must leave m_text null, because empty() and isNull() test only the pointer.
String::String(const char* text) {
    if (text && *text)
        m_text = std::make_shared<const std::string>(text);
}

String::String(std::string_view text) {
    if (!text.empty())
        m_text = std::make_shared<const std::string>(text);
}

String::String(std::string&& text) {
    if (!text.empty())
        m_text = std::make_shared<const std::string>(std::move(text));
}

Bytes::Bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() <= INLINE_CAPACITY) {
        // Small starts zeroed, so the bytes past length are zero. The copy is skipped for an empty
        // span, whose data may be null.
        Small small;
        if (!bytes.empty())
            std::memcpy(small.bytes.data(), bytes.data(), bytes.size());
        small.length = static_cast<uint8_t>(bytes.size());
        m_storage = small;
    } else {
        m_storage = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    }
}

// Takes over the vector's heap buffer from 56 bytes up; anything shorter is copied inline.
Bytes::Bytes(std::vector<uint8_t>&& bytes) {
    if (bytes.size() <= INLINE_CAPACITY)
        *this = Bytes(std::span<const uint8_t>(bytes));
    else
        m_storage = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// For an inline value the pointer leads into this object and ends with it; a shared buffer lives
// as long as any copy holds it.
const uint8_t* Bytes::data() const {
    if (const Small* small = std::get_if<Small>(&m_storage))
        return small->length ? small->bytes.data() : nullptr;
    const auto& shared = std::get<1>(m_storage);
    return shared && !shared->empty() ? shared->data() : nullptr;
}

size_t Bytes::size() const {
    if (const Small* small = std::get_if<Small>(&m_storage))
        return small->length;
    // The shared pointer is null after the value was moved from, which then reads as empty.
    const auto& shared = std::get<1>(m_storage);
    return shared ? shared->size() : 0;
}

}  // namespace qz
