// Where the application keeps what it remembers between runs, by key: texts, integers and flags.
// The shell keeps them in QSettings; MemoryDefaults keeps them for one process (tests).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace tambri {

class Defaults {
public:
    virtual ~Defaults() = default;
    virtual bool has(const std::string& key) const = 0;
    // "" when absent.
    virtual std::string text(const std::string& key) const = 0;
    // 0 when absent.
    virtual int64_t integer(const std::string& key) const = 0;
    // false when absent.
    virtual bool flag(const std::string& key) const = 0;
    // The value when it was stored as a flag; none when absent or stored as another kind.
    virtual std::optional<bool> storedFlag(const std::string& key) const = 0;
    virtual void setText(const std::string& key, const std::string& value) = 0;
    virtual void setInteger(const std::string& key, int64_t value) = 0;
    virtual void setFlag(const std::string& key, bool value) = 0;
};

class MemoryDefaults : public Defaults {
public:
    bool has(const std::string& key) const override;
    std::string text(const std::string& key) const override;
    int64_t integer(const std::string& key) const override;
    bool flag(const std::string& key) const override;
    std::optional<bool> storedFlag(const std::string& key) const override;
    void setText(const std::string& key, const std::string& value) override;
    void setInteger(const std::string& key, int64_t value) override;
    void setFlag(const std::string& key, bool value) override;

private:
    std::map<std::string, std::variant<std::string, int64_t, bool>> m_values;
};

}  // namespace tambri
