// Defaults kept in memory: a value read as another kind than it was written reads as absent.
#include "link/defaults.h"

namespace tambri {

namespace {

// Value{} is the absent answer for each kind: "", 0 or false. Value has to be one of the variant's
// own types, or std::get_if does not compile.
template <typename Value, typename Values>
Value read(const Values& values, const std::string& key) {
    const auto found = values.find(key);
    if (found == values.end())
        return Value{};
    // get_if answers null for another kind instead of throwing, so an integer 1 read as a flag
    // gives false.
    const Value* value = std::get_if<Value>(&found->second);
    return value ? *value : Value{};
}

}  // namespace

// Looks at the key alone, so it can be true while text() answers "" for a stored integer.
bool MemoryDefaults::has(const std::string& key) const { return m_values.count(key) != 0; }
std::string MemoryDefaults::text(const std::string& key) const { return read<std::string>(m_values, key); }
int64_t MemoryDefaults::integer(const std::string& key) const { return read<int64_t>(m_values, key); }
bool MemoryDefaults::flag(const std::string& key) const { return read<bool>(m_values, key); }
std::optional<bool> MemoryDefaults::storedFlag(const std::string& key) const {
    // Does its own lookup because read() would turn an absent flag into false, the very difference
    // this has to report.
    const auto found = m_values.find(key);
    const bool* value = found == m_values.end() ? nullptr : std::get_if<bool>(&found->second);
    return value ? std::optional(*value) : std::nullopt;
}
// Assigning replaces the kind along with the value: after setInteger on the same key, text()
// answers "".
void MemoryDefaults::setText(const std::string& key, const std::string& value) { m_values[key] = value; }
void MemoryDefaults::setInteger(const std::string& key, int64_t value) { m_values[key] = value; }
void MemoryDefaults::setFlag(const std::string& key, bool value) { m_values[key] = value; }

}  // namespace tambri
