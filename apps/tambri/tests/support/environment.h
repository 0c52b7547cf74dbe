// Environment variables a test sets for as long as it lives.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <map>
#include <optional>
#include <string>

namespace tambri::test {

// Sets environment variables (none: unset) for as long as it lives, then puts back what was there.
class Environment {
public:
    Environment() = default;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment() {
        for (const auto& [name, value] : m_saved)
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
    }
    void set(const char* name, const std::optional<QString>& value) {
        if (m_saved.count(name) == 0)
            m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }

private:
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

}  // namespace tambri::test
