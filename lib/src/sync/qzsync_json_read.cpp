// Reading a server's JSON answers in bounded memory. A whole answer is built only where it is
// small (at most 2^20 values); a listing is read element by element, each element built alone
// and dropped once handed over. Reading stops as a failure past 64 levels of nesting.
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "sync/qzsync_pull.h"

namespace qz::pull {
namespace {

using nlohmann::json;
using Builder = nlohmann::detail::json_sax_dom_parser<json>;

constexpr size_t kMaxDepth = 64;
// Far above an honest answer read whole (a page of 500 photos holds about 10,000 values) and far
// below what a 16 MiB answer of tiny values would cost as one document.
constexpr size_t kMaxValues = size_t{1} << 20;
// One record of a listing: a histogram, the largest, holds about 1,030 values.
constexpr size_t kMaxElementValues = size_t{1} << 16;

// The document builder of the JSON library, stopped at the limits. The parser calls these by name.
class BoundedBuilder : public Builder {
public:
    explicit BoundedBuilder(json& document) : Builder(document, false) {}

    bool null() { return counted() && Builder::null(); }
    bool boolean(bool given) { return counted() && Builder::boolean(given); }
    bool number_integer(number_integer_t given) { return counted() && Builder::number_integer(given); }
    bool number_unsigned(number_unsigned_t given) { return counted() && Builder::number_unsigned(given); }
    bool number_float(number_float_t given, const string_t& text) {
        return counted() && Builder::number_float(given, text);
    }
    bool string(string_t& given) { return counted() && Builder::string(given); }
    bool binary(binary_t& given) { return counted() && Builder::binary(given); }
    bool key(string_t& given) { return counted() && Builder::key(given); }
    bool start_object(size_t size) { return counted() && ++m_depth <= kMaxDepth && Builder::start_object(size); }
    bool end_object() { return --m_depth, Builder::end_object(); }
    bool start_array(size_t size) { return counted() && ++m_depth <= kMaxDepth && Builder::start_array(size); }
    bool end_array() { return --m_depth, Builder::end_array(); }

private:
    bool counted() { return ++m_values <= kMaxValues; }

    size_t m_values = 0;
    size_t m_depth = 0;
};

// Reads a top-level array, building each element alone with the library's builder and handing it
// over once whole. The parser calls these by name.
class ElementReader {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // Stops as a failure past maxValues values in all, elements handed over included.
    ElementReader(const std::function<bool(const json&)>& each, size_t maxValues)
        : m_each(each), m_maxValues(maxValues) {}

    bool null() { return scalar([](Builder& b) { return b.null(); }); }
    bool boolean(bool given) { return scalar([&](Builder& b) { return b.boolean(given); }); }
    bool number_integer(number_integer_t given) { return scalar([&](Builder& b) { return b.number_integer(given); }); }
    bool number_unsigned(number_unsigned_t given) {
        return scalar([&](Builder& b) { return b.number_unsigned(given); });
    }
    bool number_float(number_float_t given, const string_t& text) {
        return scalar([&](Builder& b) { return b.number_float(given, text); });
    }
    bool string(string_t& given) { return scalar([&](Builder& b) { return b.string(given); }); }
    bool binary(binary_t& given) { return scalar([&](Builder& b) { return b.binary(given); }); }
    bool key(string_t& given) { return counted() && m_builder->key(given); }
    bool start_object(size_t size) { return open([&](Builder& b) { return b.start_object(size); }); }
    bool end_object() { return close([](Builder& b) { return b.end_object(); }); }
    bool start_array(size_t size) {
        if (m_depth == 0 && !m_array) {
            m_array = true;
            m_depth = 1;
            return true;
        }
        return open([&](Builder& b) { return b.start_array(size); });
    }
    bool end_array() {
        if (m_depth == 1) {
            m_depth = 0;
            return true;
        }
        return close([](Builder& b) { return b.end_array(); });
    }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool array() const { return m_array; }
    bool stopped() const { return m_stopped; }

private:
    template <typename Event>
    bool scalar(Event event) {
        if (m_depth == 0)
            return false;  // no array
        if (m_depth == 1)
            begin();
        return counted() && event(*m_builder) && (m_depth > 1 || handOver());
    }
    template <typename Event>
    bool open(Event event) {
        if (m_depth == 0)
            return false;  // no array
        if (m_depth == 1)
            begin();
        return counted() && ++m_depth <= kMaxDepth + 1 && event(*m_builder);
    }
    template <typename Event>
    bool close(Event event) {
        --m_depth;
        return event(*m_builder) && (m_depth > 1 || handOver());
    }
    void begin() {
        m_element = json();
        m_builder.emplace(m_element, false);
        m_values = 0;
    }
    bool handOver() {
        m_builder.reset();
        m_stopped = !m_each(m_element);
        m_element = json();
        return !m_stopped;
    }
    bool counted() { return ++m_values <= kMaxElementValues && ++m_allValues <= m_maxValues; }

    const std::function<bool(const json&)>& m_each;
    size_t m_maxValues;
    size_t m_allValues = 0;
    json m_element;
    std::optional<Builder> m_builder;
    size_t m_values = 0;
    size_t m_depth = 0;
    bool m_array = false;
    bool m_stopped = false;
};

JsonArrayRead readArray(std::string_view body, const std::function<bool(const json&)>& each, size_t maxValues) {
    ElementReader reader(each, maxValues);
    const bool whole = json::sax_parse(body.begin(), body.end(), &reader);
    if (!reader.array())
        return JsonArrayRead::NotAnArray;
    return whole ? JsonArrayRead::Whole : reader.stopped() ? JsonArrayRead::Stopped : JsonArrayRead::Broken;
}

}  // namespace

json parseJsonBody(std::string_view body) {
    json root;
    BoundedBuilder builder(root);
    return json::sax_parse(body.begin(), body.end(), &builder) ? root : json(json::value_t::discarded);
}

JsonArrayRead readJsonArray(std::string_view body, const std::function<bool(const json&)>& each) {
    return readArray(body, each, std::numeric_limits<size_t>::max());
}

json parseJsonArrayHead(std::string_view body, size_t limit, bool& more) {
    json head = json::array();
    more = false;
    const JsonArrayRead read = readArray(
        body,
        [&](const json& element) {
            more = head.size() == limit;
            if (!more)
                head.push_back(element);
            return !more;
        },
        kMaxValues);
    return read == JsonArrayRead::Whole || more ? head : json(json::value_t::discarded);
}

}  // namespace qz::pull
