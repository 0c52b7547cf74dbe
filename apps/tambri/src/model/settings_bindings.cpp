/*
 * Joins the settings views to the application. The needle, the photo folder and the update row's
 * words are gathered in reread, which works out the shown cards and the count anew and announces
 * them together, only when something differs. The signals of those three sources all lead there.
 * Sessions at start, transfer history and the viewing copy choice are not kept here: they are read
 * from and written to the AppModel, with a fallback for reading while no app is set.
 */
#include "model/settings_bindings.h"

#include <algorithm>
#include <limits>

#include "link/event_bridge.h"
#include "model/app_model.h"

namespace tambri {

SettingsBindings::SettingsBindings(QObject* parent) : QObject(parent), m_row(new UpdatesRowReader(this)) {
    connect(m_row, &UpdatesRowReader::updatesChanged, this, &SettingsBindings::updatesChanged);
    connect(m_row, &UpdatesRowReader::appVersionChanged, this, &SettingsBindings::appVersionChanged);
    connect(m_row, &UpdatesRowReader::changed, this, &SettingsBindings::reread);
}

void SettingsBindings::setApp(AppModel* app) {
    if (app == m_app)
        return;
    // The settings and the photo page send signals of their own, so disconnecting the app alone
    // would leave theirs arriving. An app already destroyed reads as null here, and this step is
    // skipped.
    if (m_app) {
        m_app->disconnect(this);
        m_app->settings().disconnect(this);
        m_app->photoPage().disconnect(this);
    }
    m_app = app;
    if (app) {
        connect(&app->settings(), &SettingsModel::needleChanged, this, &SettingsBindings::reread);
        connect(app, &AppModel::photoFolderChanged, this, &SettingsBindings::reread);
        connect(app, &AppModel::sessionAtStartChanged, this, &SettingsBindings::sessionAtStartChanged);
        connect(app, &AppModel::transferHistoryDaysChanged, this, &SettingsBindings::transferHistoryDaysChanged);
        connect(&app->photoPage(), &PhotoPageModel::alwaysChanged, this, &SettingsBindings::photoAlwaysChanged);
    }
    // Announced after m_app is replaced, and for a null app too, so the views drop the old app's
    // values for the fallbacks.
    emit appChanged();
    emit sessionAtStartChanged();
    emit transferHistoryDaysChanged();
    emit photoAlwaysChanged();
    reread();
}

void SettingsBindings::reread() {
    SettingsTexts texts;
    if (m_app)
        texts.photoFolder = QString::fromStdString(m_app->photoFolder());
    texts.updates = m_row->words();
    const QString typed = m_app ? m_app->settings().needle() : QString();
    const QString needle = normalisedNeedle(typed);
    QStringList shown = settingsShown(needle, texts);
    QString counted = settingsCounted(typed, texts);
    // A space typed after the needle leaves the normalised needle as it was, so by itself it
    // announces nothing unless the count, made from the typed text, differs.
    if (needle == m_needle && shown == m_shown && counted == m_counted && texts.photoFolder == m_texts.photoFolder &&
        texts.updates == m_texts.updates)
        return;
    // All four are stored before the one signal, since five properties share it and a handler may
    // read any of them.
    m_needle = needle;
    m_shown = std::move(shown);
    m_counted = std::move(counted);
    m_texts = std::move(texts);
    emit changed();
}

int SettingsBindings::sessionAtStart() const {
    return m_app ? static_cast<int>(m_app->sessionAtStart()) : static_cast<int>(SessionStart::prompt);
}

void SettingsBindings::setSessionAtStart(int raw) {
    // Any number but 0 and 1 means prompt, so 2 and a stray 5 do the same.
    if (m_app)
        m_app->setSessionAtStart(raw == 1 ? SessionStart::none : raw == 0 ? SessionStart::last : SessionStart::prompt);
}

int SettingsBindings::transferHistoryDays() const { return m_app ? m_app->transferHistoryDays() : 7; }

void SettingsBindings::setTransferHistoryDays(int days) {
    if (!m_app)
        return;
    m_app->setTransferHistoryDays(days);
    // The clamp comes before the cast, as -1 cast straight to uint32_t would become 4294967295.
    tambriSetTransferHistoryDays(static_cast<uint32_t>(std::max(days, 0)));
}

bool SettingsBindings::photoAlways() const { return m_app && m_app->photoPage().always(); }

void SettingsBindings::setPhotoAlways(bool always) {
    if (!m_app)
        return;
    m_app->photoPage().setAlways(always);
    if (m_app->photoOpen())
        m_app->showPhoto(*m_app->photoOpen());
}

QStringList SettingsBindings::cards() {
    QStringList ids;
    for (SettingsCard card : allSettingsCards())
        ids << settingsCardId(card);
    return ids;
}

// An id that no card has gives empty text, as in blurb.
QString SettingsBindings::title(const QString& card) const {
    const std::optional<SettingsCard> known = settingsCardFromId(card);
    return known ? settingsCardTitle(*known) : QString();
}

QString SettingsBindings::blurb(const QString& card) const {
    const std::optional<SettingsCard> known = settingsCardFromId(card);
    return known ? settingsCardBlurb(*known) : QString();
}

}  // namespace tambri
