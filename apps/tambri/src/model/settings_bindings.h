// What the settings views read and write of the application: the normalised needle, the cards that
// pass it and the bar's count (following the needle, the photo folder and the update row), and the
// settings whose reading or writing is more than the property itself (sessions at start, the
// transfer history, the viewing copy of an opened photo).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "model/settings_filter.h"
#include "model/updates_row_reader.h"

namespace tambri {

class AppModel;

class SettingsBindings : public QObject {
    Q_OBJECT
    Q_PROPERTY(tambri::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    // The update model the Updates card shows (the application's, or a stand-in with its properties).
    Q_PROPERTY(QObject* updates READ updates WRITE setUpdates NOTIFY updatesChanged)
    Q_PROPERTY(QString appVersion READ appVersion WRITE setAppVersion NOTIFY appVersionChanged)
    // Every card's id, in the page's order.
    Q_PROPERTY(QStringList cards READ cards CONSTANT)
    Q_PROPERTY(QString needle READ needle NOTIFY changed)
    Q_PROPERTY(QStringList shown READ shown NOTIFY changed)
    Q_PROPERTY(QString counted READ counted NOTIFY changed)
    Q_PROPERTY(QString photoFolder READ photoFolder NOTIFY changed)
    Q_PROPERTY(QUrl photoFolderUrl READ photoFolderUrl NOTIFY changed)
    // 2 prompt, 0 the last session, 1 none.
    Q_PROPERTY(int sessionAtStart READ sessionAtStart WRITE setSessionAtStart NOTIFY sessionAtStartChanged)
    Q_PROPERTY(int transferHistoryDays READ transferHistoryDays WRITE setTransferHistoryDays
                   NOTIFY transferHistoryDaysChanged)
    Q_PROPERTY(bool photoAlways READ photoAlways WRITE setPhotoAlways NOTIFY photoAlwaysChanged)

public:
    explicit SettingsBindings(QObject* parent = nullptr);
    AppModel* app() const { return m_app; }
    void setApp(AppModel* app);
    QObject* updates() const { return m_row->updates(); }
    void setUpdates(QObject* updates) { m_row->setUpdates(updates); }
    QString appVersion() const { return m_row->appVersion(); }
    void setAppVersion(const QString& version) { m_row->setAppVersion(version); }

    static QStringList cards();
    QString needle() const { return m_needle; }
    QStringList shown() const { return m_shown; }
    QString counted() const { return m_counted; }
    QString photoFolder() const { return m_texts.photoFolder; }
    QUrl photoFolderUrl() const { return QUrl::fromLocalFile(m_texts.photoFolder); }
    // The texts the filter searches now, besides the titles and sentences.
    const SettingsTexts& texts() const { return m_texts; }

    int sessionAtStart() const;
    void setSessionAtStart(int raw);
    int transferHistoryDays() const;
    // Shows the days at once, then has the core keep them (clamped to 0 and up; 0 is forever).
    void setTransferHistoryDays(int days);
    bool photoAlways() const;
    // Stores the choice, then shows the open photo again so that its viewing copy is asked for.
    void setPhotoAlways(bool always);

    Q_INVOKABLE QString title(const QString& card) const;
    Q_INVOKABLE QString blurb(const QString& card) const;

signals:
    void appChanged();
    void updatesChanged();
    void appVersionChanged();
    void changed();
    void sessionAtStartChanged();
    void transferHistoryDaysChanged();
    void photoAlwaysChanged();

private slots:
    void reread();

private:
    QPointer<AppModel> m_app;
    UpdatesRowReader* m_row;  // the update row as it reads now, for the Updates card's words
    QString m_needle;
    QStringList m_shown;
    QString m_counted;
    SettingsTexts m_texts;
};

}  // namespace tambri
