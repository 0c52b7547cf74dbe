// The profile file reader over toml++ (header-only, built without exceptions). Each key has one
// rule: code (required, refuses the file), number (cut to the member's width), flag, text (interned
// in the load's pool) and text list. Numbers are taken by their low bits, never range-checked.
#include "ptp/qzptp_profile_loader.h"

#include <cmath>

// toml++ checks some of its own steps with assertions that text it does not expect can fail (a
// table header opening with "{", say). Release builds leave them out (NDEBUG) and the parser then
// refuses the text; every build leaves them out, so a debug build never aborts on a profile file.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>

#include "ptp/qzptp_profile_text.h"

namespace qz {

namespace {

// A number's lowest 64 bits: a TOML integer, a finite float without a fractional part, or a
// boolean; no value for anything else.
std::optional<uint64_t> lowBits(const toml::node* node) {
    if (!node)
        return std::nullopt;
    if (const auto* integer = node->as_integer())
        return static_cast<uint64_t>(integer->get());
    if (const auto* boolean = node->as_boolean())
        return boolean->get() ? 1 : 0;
    if (const auto* floating = node->as_floating_point()) {
        const double value = floating->get();
        if (!std::isfinite(value) || std::trunc(value) != value)
            return std::nullopt;
        // fmod is exact, and its result is below 2^64, so the conversion is defined.
        const auto magnitude = static_cast<uint64_t>(std::fmod(std::fabs(value), 18446744073709551616.0));
        return value < 0 ? 0 - magnitude : magnitude;
    }
    return std::nullopt;
}

template <typename T>
T number(const toml::node* node) {
    return static_cast<T>(lowBits(node).value_or(0));
}

bool flag(const toml::node* node, bool fallback) {
    if (node) {
        if (const auto* boolean = node->as_boolean())
            return boolean->get();
        if (const auto* integer = node->as_integer())
            return integer->get() != 0;
    }
    return fallback;
}

class LayerReader {
public:
    explicit LayerReader(PtpTextPool& pool) : m_pool(pool) {}

    bool refused() const { return m_refused; }

    String text(const toml::node* node) {
        const auto* string = node ? node->as_string() : nullptr;
        if (!string || string->get().empty())
            return String();
        const std::string& value = string->get();
        if (auto it = m_pool.find(std::string_view(value)); it != m_pool.end())
            return *it;
        return *m_pool.insert(String(value)).first;
    }

    std::vector<String> texts(const toml::node* node) {
        std::vector<String> result;
        if (const auto* array = node ? node->as_array() : nullptr)
            for (const toml::node& element : *array)
                result.push_back(text(&element));
        return result;
    }

    // A required code; a missing or unusable one refuses the file.
    uint16_t code(const toml::table& table) {
        std::optional<uint64_t> value = lowBits(table.get("code"));
        if (!value)
            m_refused = true;
        return static_cast<uint16_t>(value.value_or(0));
    }

    // Calls `read` with every table of an array of tables; other elements are skipped.
    template <typename Read>
    void eachTable(const toml::node* node, Read read) {
        if (const auto* array = node ? node->as_array() : nullptr)
            for (const toml::node& element : *array)
                if (const auto* table = element.as_table())
                    read(*table);
    }

    PtpProfileOperation operation(const toml::table& table) {
        PtpProfileOperation operation;
        operation.code = code(table);
        operation.name = text(table.get("name"));
        operation.dataPhase = dataPhase(table.get("dataPhase"));
        operation.responseParams = number<uint8_t>(table.get("responseParams"));
        operation.requiresSession = flag(table.get("requiresSession"), true);
        if (const auto* params = table.get_as<toml::array>("commandParams"); params && params->size() == 2)
            operation.commandParams = {number<uint8_t>(params->get(0)), number<uint8_t>(params->get(1))};
        operation.paramNames = texts(table.get("paramNames"));
        operation.responseParamNames = texts(table.get("responseParamNames"));
        return operation;
    }

    PtpProfileProperty property(const toml::table& table) {
        PtpProfileProperty property;
        property.code = code(table);
        property.name = text(table.get("name"));
        property.dataType = number<uint16_t>(table.get("dataType"));
        property.writable = flag(table.get("writable"), false);
        eachTable(table.get("values"), [&](const toml::table& values) {
            property.values.push_back(propertyValue(values, property.dataType));
        });
        return property;
    }

    PtpProfileName name(const toml::table& table) { return {code(table), text(table.get("name"))}; }

    PtpProfileEvent event(const toml::table& table) {
        return {code(table), text(table.get("name")), texts(table.get("params"))};
    }

private:
    uint8_t dataPhase(const toml::node* node) {
        const auto* string = node ? node->as_string() : nullptr;
        if (!string || string->get() == "none")
            return 0;
        if (string->get() == "in")
            return 1;
        if (string->get() == "out")
            return 2;
        m_refused = true;
        return 0;
    }

    PtpProfilePropertyValue propertyValue(const toml::table& table, uint16_t dataType) {
        PtpProfilePropertyValue entry;
        const toml::node* value = table.get("value");
        entry.value.dataType = dataType;
        if (dataType == PtpDataType::STR)
            entry.value.value = text(value);
        else if (dataType == PtpDataType::INT8 || dataType == PtpDataType::INT16 || dataType == PtpDataType::INT32 ||
                 dataType == PtpDataType::INT64)
            entry.value.value = number<int64_t>(value);
        else
            entry.value.value = number<uint64_t>(value);
        entry.label = text(table.get("label"));
        entry.format = text(table.get("format"));
        entry.size = text(table.get("size"));
        entry.storageMode = text(table.get("storageMode"));
        entry.compression = text(table.get("compression"));
        entry.preferred = flag(table.get("preferred"), false);
        return entry;
    }

    PtpTextPool& m_pool;
    bool m_refused = false;
};

}  // namespace

std::optional<PtpProfileLayer> ptpLoadProfileLayer(std::string_view text, PtpTextPool& pool) {
    if (ptpTomlWouldMisread(text))
        return std::nullopt;
    toml::parse_result parsed = toml::parse(text);
    if (!parsed)
        return std::nullopt;
    const toml::table& root = parsed.table();
    LayerReader read(pool);
    PtpProfileLayer layer;

    layer.name = read.text(root.get("name"));
    layer.extends = read.text(root.get("extends"));
    if (const auto* match = root.get_as<toml::table>("match")) {
        layer.vendorExtensionId = number<uint32_t>(match->get("vendorExtensionId"));
        layer.vendorExtensionVersion = number<uint16_t>(match->get("vendorExtensionVersion"));
        layer.models = read.texts(match->get("models"));
    }
    layer.traits = read.texts(root.get("traits"));
    layer.sensorWidth = number<uint32_t>(root.get("sensorWidth"));
    layer.sensorHeight = number<uint32_t>(root.get("sensorHeight"));
    read.eachTable(root.get("operation"), [&](const toml::table& t) { layer.operations.push_back(read.operation(t)); });
    read.eachTable(root.get("property"), [&](const toml::table& t) { layer.properties.push_back(read.property(t)); });
    read.eachTable(root.get("event"), [&](const toml::table& t) { layer.events.push_back(read.event(t)); });
    for (const PtpProfileNameList& list : PTP_PROFILE_NAME_LISTS)
        read.eachTable(root.get(list.key), [&](const toml::table& t) { (layer.*list.layer).push_back(read.name(t)); });

    if (read.refused())
        return std::nullopt;
    return layer;
}

}  // namespace qz
