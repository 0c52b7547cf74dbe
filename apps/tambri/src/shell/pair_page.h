// What the pair and account pages show and do, as the QML singleton "PairPage": the state
// sentence, the figures, the device rows at a given time, the keep ladder, and the code field's
// claim and paste. Texts are worked out here so that they are tested without a view; the pages
// only lay them out. Addresses open through the desktop, http and https only.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "model/app_model.h"

namespace tambri {

class PairPage : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool paired READ paired NOTIFY changed)
    Q_PROPERTY(QString stateSaid READ stateSaid NOTIFY changed)
    Q_PROPERTY(bool stateWarns READ stateWarns NOTIFY changed)
    // "unauthorized", "otherAccount", or "" when the page shows no sync notice.
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    // The sentence shown while the keyring holding this library's pairing cannot be read; "" else.
    Q_PROPERTY(QString keyring READ keyring NOTIFY changed)
    Q_PROPERTY(QString pairedAs READ pairedAs NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString website READ website NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName CONSTANT)
    Q_PROPERTY(int syncLevel READ syncLevel WRITE chooseSyncLevel NOTIFY changed)
    Q_PROPERTY(QString keeps READ keeps NOTIFY changed)
    // Tiles as {caption, value, note}: the account page's five, and the guide's two.
    Q_PROPERTY(QVariantList figures READ figures NOTIFY changed)
    Q_PROPERTY(QVariantList here READ here NOTIFY changed)
    Q_PROPERTY(int deviceCount READ deviceCount NOTIFY changed)
    Q_PROPERTY(QString devicesNote READ devicesNote NOTIFY changed)

public:
    explicit PairPage(AppModel& model, QObject* parent = nullptr);

    bool paired() const { return m_model.account().has_value(); }
    QString stateSaid() const;
    bool stateWarns() const;
    QString notice() const;
    QString keyring() const;
    QString pairedAs() const;
    bool working() const;
    QString failure() const;
    QString code() const { return QString::fromStdString(m_model.pairPage().code); }
    void setCode(const QString& code);
    QString website() const { return QString::fromStdString(m_model.session().website()); }
    QString deviceName() const;
    int syncLevel() const { return static_cast<int>(m_model.syncLevel()); }
    void chooseSyncLevel(int level);
    QString keeps() const;
    QVariantList figures() const;
    QVariantList here() const;
    int deviceCount() const { return static_cast<int>(m_model.pairPage().devices().size()); }
    QString devicesNote() const;

    // One row per device, in order, with every time-dependent text worked out against now:
    // {live, status, name, platform, cameras, holds, holdsLit, holdsHelp, paired, lastSeen}.
    Q_INVOKABLE QVariantList deviceRows(const QDateTime& now) const;
    // Reads the typed code and starts pairing. The hint to show, or "" to leave it as it is.
    Q_INVOKABLE QString claim();
    // Takes a code from the clipboard; the hint to show ("" for none).
    Q_INVOKABLE QString paste();
    // Opens an http or https address in the user's browser; false for anything else.
    Q_INVOKABLE bool open(const QString& address);
    Q_INVOKABLE void pairAnotherDevice() { open(website() + "/devices"); }

signals:
    void changed();
    void codeChanged();

private:
    QString serverPart() const;

    AppModel& m_model;
};

}  // namespace tambri
