/*
 * Turns the state of a followed update model into the values a view binds to. Setting a different
 * model or app version, or a change the model announces, leads to reread(), which works out the
 * painted record and the filter words afresh and emits changed() only when either differs. press()
 * goes the other way: it takes the operation from the last painted record and calls the matching
 * method on the model. The model is held by a QPointer, so once it is destroyed it counts as no
 * model.
 */
#include "model/updates_row_reader.h"

#include <QVariantMap>

namespace tambri {

void UpdatesRowReader::setUpdates(QObject* updates) {
    if (updates == m_updates)
        return;
    // Without this the former model's changes would keep calling reread().
    if (m_updates)
        m_updates->disconnect(this);
    m_updates = updates;
    if (updates)
        followEveryChange(updates, this, "reread()");
    emit updatesChanged();
    reread();
}

void UpdatesRowReader::setAppVersion(const QString& version) {
    if (version == m_appVersion)
        return;
    m_appVersion = version;
    emit appVersionChanged();
    reread();
}

void UpdatesRowReader::reread() {
    const UpdatesRowState state = m_updates ? UpdatesRowState::of(*m_updates, m_appVersion) : UpdatesRowState{};
    UpdatesPainted painted = m_updates ? updatesRowPainted(state) : UpdatesPainted{};
    QStringList words = m_updates ? updatesRowWords(state) : QStringList{};
    if (painted == m_painted && words == m_words)
        return;
    m_painted = std::move(painted);
    m_words = std::move(words);
    emit changed();
}

QString UpdatesRowReader::bar() const {
    switch (m_painted.bar) {
    case UpdatesBar::busy: return "busy";
    case UpdatesBar::determinate: return "value";
    case UpdatesBar::none: break;
    }
    return {};
}

QVariantList UpdatesRowReader::changes() const {
    QVariantList changes;
    for (const Updates::Change& change : m_painted.changes)
        changes.append(QVariantMap{{"version", change.version}, {"notes", change.notes}});
    return changes;
}

void UpdatesRowReader::press() {
    if (!m_updates || !m_painted.action || !m_painted.action->enabled)
        return;
    const char* method = "check";
    switch (m_painted.action->operation) {
    case UpdatesOperation::check: method = "check"; break;
    case UpdatesOperation::download: method = "downloadUpdate"; break;
    case UpdatesOperation::cancel: method = "cancelDownload"; break;
    case UpdatesOperation::restart: method = "restart"; break;
    }
    // Called by name, so the model must expose these methods to Qt's meta-object system, as slots
    // or with Q_INVOKABLE.
    QMetaObject::invokeMethod(m_updates, method);
}

}  // namespace tambri
