// The model's state, its stored settings and the page switch.
#include "model/app_model.h"

#include <QDateTime>

#include <algorithm>

namespace tambri {

namespace {

constexpr const char* kSelectedMode = "selectedMode";
constexpr const char* kAppearance = "appearance";
constexpr const char* kCapturesKept = "liveCapturesKept";
constexpr const char* kReachHours = "liveReachHours";
constexpr const char* kPatience = "fullSizePatience";
constexpr const char* kSessionAtStart = "sessionAtStart";
constexpr const char* kWarnUnplugged = "warnCameraUnplugged";
constexpr const char* kScanOnAttach = "importScanOnAttach";
constexpr int64_t kDefaultHistoryDays = 7;

// Assigns and announces only a new value.
template <typename Value, typename Signal>
void publish(AppModel* model, Value& field, const Value& value, Signal changed) {
    if (field == value)
        return;
    field = value;
    emit(model->*changed)();
}

}  // namespace

AppModel::AppModel(Session::Places places, Defaults& defaults, CredentialStore& credentials, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_session(std::move(places), defaults, credentials) {
    m_mode = modeFromRaw(defaults.integer(kSelectedMode)).value_or(Mode::live);
    const int64_t appearance = defaults.integer(kAppearance);
    m_appearance = appearance == 2 ? Appearance::dark : appearance == 1 ? Appearance::light : Appearance::system;
    m_capturesKept = static_cast<int>(stored(defaults, kCapturesKept, 10, 500, 100));
    m_reachHours = static_cast<int>(stored(defaults, kReachHours, 1, 168, 12));
    m_patienceSeconds = static_cast<int>(stored(defaults, kPatience, 10, 900, 120));
    if (defaults.has(kSessionAtStart)) {
        const int64_t start = defaults.integer(kSessionAtStart);
        m_sessionAtStart = start == 1 ? SessionStart::none : start == 0 ? SessionStart::last : SessionStart::prompt;
    }
    m_warnUnplugged = defaults.storedFlag(kWarnUnplugged).value_or(true);
    m_importScanOnAttach = defaults.storedFlag(kScanOnAttach).value_or(true);
    m_startedAt = QDateTime::currentMSecsSinceEpoch() * 1000;
}

AppModel::~AppModel() = default;

int64_t AppModel::stored(const Defaults& defaults, const std::string& key, int64_t lowest, int64_t highest,
                         int64_t fallback) {
    if (!defaults.has(key))
        return fallback;
    return std::clamp(defaults.integer(key), lowest, highest);
}

void AppModel::setMode(Mode mode) {
    const bool changed = mode != m_mode;
    m_mode = mode;
    if (changed)
        emit modeChanged();
    if (!m_modeForced)
        m_defaults.setInteger(kSelectedMode, rawValue(mode));
    m_modeForced = false;
    closeSettings();
    publish(this, m_photoOpen, std::optional<std::string>(), &AppModel::photoOpenChanged);
    refresh(false);
}

void AppModel::showSettings() {
    publish(this, m_settingsOpen, true, &AppModel::settingsOpenChanged);
    rereadTransferHistory();
    emit bringWindowForward();
}

void AppModel::closeSettings() {
    if (!m_settingsOpen)
        return;
    m_settingsOpen = false;
    emit settingsOpenChanged();
    emit settingsFilterCleared();
}

void AppModel::rereadTransferHistory() {
    if (!m_read.isOpen())
        return;
    const std::optional<std::vector<Row>> rows = m_read.query("transfer_history_days", {});
    if (!rows)
        return;  // a failed read leaves what was shown
    const std::optional<int64_t> days =
        rows->empty() || rows->front().empty() ? std::nullopt : parseNumber(rows->front().front());
    publish(this, m_transferHistoryDays, static_cast<int>(days.value_or(kDefaultHistoryDays)),
            &AppModel::transferHistoryDaysChanged);
}

void AppModel::setAppearance(Appearance appearance) {
    publish(this, m_appearance, appearance, &AppModel::appearanceChanged);
    m_defaults.setInteger(kAppearance, static_cast<int>(appearance));
    emit applyAppearance(static_cast<int>(appearance));
}

void AppModel::setCapturesKept(int count) {
    publish(this, m_capturesKept, count, &AppModel::capturesKeptChanged);
    m_defaults.setInteger(kCapturesKept, count);
    refresh(false);
}

void AppModel::setReachHours(int hours) {
    publish(this, m_reachHours, hours, &AppModel::reachHoursChanged);
    m_defaults.setInteger(kReachHours, hours);
    refresh(false);
}

void AppModel::setPatienceSeconds(int seconds) {
    publish(this, m_patienceSeconds, seconds, &AppModel::patienceSecondsChanged);
    m_defaults.setInteger(kPatience, seconds);
}

void AppModel::setSessionAtStart(SessionStart start) {
    publish(this, m_sessionAtStart, start, &AppModel::sessionAtStartChanged);
    m_defaults.setInteger(kSessionAtStart, start == SessionStart::prompt ? 2 : start == SessionStart::last ? 0 : 1);
}

void AppModel::setWarnUnplugged(bool warn) {
    publish(this, m_warnUnplugged, warn, &AppModel::warnUnpluggedChanged);
    m_defaults.setFlag(kWarnUnplugged, warn);
}

void AppModel::setImportScanOnAttach(bool scan) {
    publish(this, m_importScanOnAttach, scan, &AppModel::importScanOnAttachChanged);
    m_defaults.setFlag(kScanOnAttach, scan);
}

void AppModel::refresh(bool) {
    if (!m_read.isOpen())
        return;
}

}  // namespace tambri
