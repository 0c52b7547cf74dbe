// Where the application keeps things: its data folder and the default photo folder ("Tambri" in
// the XDG data and pictures folders), and the store of its settings (an INI file in the XDG config
// folder).
#pragma once

#include <QSettings>

#include <memory>

#include "link/defaults.h"
#include "link/session.h"

namespace tambri {

// The defaults store over QSettings: integers and flags kept as text, as QSettings keeps them.
class SettingsDefaults : public Defaults {
public:
    explicit SettingsDefaults(const QString& path);
    bool has(const std::string& key) const override;
    std::string text(const std::string& key) const override;
    int64_t integer(const std::string& key) const override;
    bool flag(const std::string& key) const override;
    std::optional<bool> storedFlag(const std::string& key) const override;
    void setText(const std::string& key, const std::string& value) override;
    void setInteger(const std::string& key, int64_t value) override;
    void setFlag(const std::string& key, bool value) override;

private:
    mutable QSettings m_settings;
};

namespace Home {

// The data folder and the default photo folder, asked afresh each time; the resources beside the
// executable.
Session::Places places();
// The one settings store of the run.
Defaults& defaults();

}  // namespace Home

}  // namespace tambri
