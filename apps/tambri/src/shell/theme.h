// Light or dark, and the colours of each: two fixed palettes of ours with the semantic colours the
// views use, set as the application palette so the controls follow. Dark is the forced appearance
// when one is set, else what the desktop portal's colour scheme says (followed live), else the
// lightness of the palette the desktop gave at start.
#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>

#include <optional>

namespace tambri {

class Theme : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
    Q_PROPERTY(QColor quaternary READ quaternary NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor red READ red NOTIFY changed)
    Q_PROPERTY(QColor orange READ orange NOTIFY changed)
    Q_PROPERTY(QColor green READ green NOTIFY changed)
    Q_PROPERTY(QColor separator READ separator NOTIFY changed)
    Q_PROPERTY(QColor selection READ selection NOTIFY changed)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY changed)
    Q_PROPERTY(QColor controlBackground READ controlBackground NOTIFY changed)
    Q_PROPERTY(QColor material READ material NOTIFY changed)
    Q_PROPERTY(qreal bodySize READ bodySize CONSTANT)

public:
    // Reads the portal on the bus given (none: no portal) and takes the desktop's palette as the
    // fallback; sets the application palette at once.
    Theme(std::optional<QDBusConnection> bus, QObject* parent = nullptr);

    bool dark() const;
    // The forced appearance: 0 the desktop's, 1 light, 2 dark.
    Q_INVOKABLE void force(int appearance);
    // What the portal said: 1 dark, 2 light; none for no preference or no answer.
    std::optional<int> portalScheme() const { return m_portal; }

    QColor primary() const;
    QColor secondary() const;
    QColor tertiary() const;
    QColor quaternary() const;
    QColor accent() const;
    QColor red() const;
    QColor orange() const;
    QColor green() const;
    QColor separator() const;
    QColor selection() const;
    QColor windowBackground() const;
    QColor controlBackground() const;
    QColor material() const;
    qreal bodySize() const;

    // The portal's answer as a scheme: 1 or 2, none for 0, another number or another type.
    static std::optional<int> schemeOf(const QVariant& value);

signals:
    void changed();

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void setPortal(std::optional<int> scheme);
    void apply();

    bool m_desktopDark = false;
    int m_forced = 0;
    std::optional<int> m_portal;
    bool m_dark = false;
    bool m_applied = false;
};

}  // namespace tambri
