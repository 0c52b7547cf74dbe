// The update row's record for the view: follows an update model (or a stand-in with its
// properties) and publishes what the row shows now; press() runs the row's button.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "model/updates_row.h"

namespace tambri {

class UpdatesRowReader : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* updates READ updates WRITE setUpdates NOTIFY updatesChanged)
    Q_PROPERTY(QString appVersion READ appVersion WRITE setAppVersion NOTIFY appVersionChanged)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString line READ line NOTIFY changed)
    Q_PROPERTY(bool warning READ warning NOTIFY changed)
    Q_PROPERTY(bool accent READ accent NOTIFY changed)
    // An empty action title: no button.
    Q_PROPERTY(QString actionTitle READ actionTitle NOTIFY changed)
    Q_PROPERTY(bool actionEnabled READ actionEnabled NOTIFY changed)
    // "" no bar, "busy" an indeterminate one, "value" barValue of barTotal.
    Q_PROPERTY(QString bar READ bar NOTIFY changed)
    Q_PROPERTY(double barValue READ barValue NOTIFY changed)
    Q_PROPERTY(double barTotal READ barTotal NOTIFY changed)
    // [{version, notes: [...]}, ...]; empty when no notes are listed.
    Q_PROPERTY(QVariantList changes READ changes NOTIFY changed)

public:
    using QObject::QObject;
    QObject* updates() const { return m_updates; }
    void setUpdates(QObject* updates);
    QString appVersion() const { return m_appVersion; }
    void setAppVersion(const QString& version);
    const UpdatesPainted& painted() const { return m_painted; }
    // What the settings filter searches for the Updates card now.
    const QStringList& words() const { return m_words; }

    QString title() const { return m_painted.title; }
    QString line() const { return m_painted.line; }
    bool warning() const { return m_painted.warning; }
    bool accent() const { return m_painted.accent; }
    QString actionTitle() const { return m_painted.action ? m_painted.action->title : QString(); }
    bool actionEnabled() const { return m_painted.action && m_painted.action->enabled; }
    QString bar() const;
    double barValue() const { return static_cast<double>(m_painted.barValue); }
    double barTotal() const { return static_cast<double>(m_painted.barTotal); }
    QVariantList changes() const;

    // Runs the button's operation on the model: check, download, cancel the download or restart.
    Q_INVOKABLE void press();

signals:
    void updatesChanged();
    void appVersionChanged();
    void changed();

private slots:
    void reread();

private:
    QPointer<QObject> m_updates;
    QString m_appVersion;
    UpdatesPainted m_painted;
    QStringList m_words;
};

}  // namespace tambri
