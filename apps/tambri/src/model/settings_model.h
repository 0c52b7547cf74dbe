// The settings page's state the application model clears when the page closes: the filter text
// that narrows the cards, and the card to scroll to.
#pragma once

#include <QObject>
#include <QString>

namespace tambri {

class SettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString needle READ needle WRITE setNeedle NOTIFY needleChanged)
    Q_PROPERTY(QString jump READ jump WRITE setJump NOTIFY jumpChanged)

public:
    using QObject::QObject;
    QString needle() const { return m_needle; }
    void setNeedle(const QString& needle) {
        if (needle == m_needle)
            return;
        m_needle = needle;
        emit needleChanged();
    }
    // The card to scroll to; empty for none.
    QString jump() const { return m_jump; }
    void setJump(const QString& jump) {
        if (jump == m_jump)
            return;
        m_jump = jump;
        emit jumpChanged();
    }

signals:
    void needleChanged();
    void jumpChanged();

private:
    QString m_needle;
    QString m_jump;
};

}  // namespace tambri
