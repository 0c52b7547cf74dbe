/*
 * Reduces a forced appearance, the portal's colour scheme and the desktop's starting palette to
 * one dark flag, and answers each colour getter from the table that flag picks. The constructor
 * subscribes to the portal and asks for its value without waiting, so the theme first settles on
 * the fallback and may switch once the answer comes. Portal answers, live changes and forced
 * appearances store their input and then go through apply(), the one place that sets the
 * application palette and emits changed().
 */
#include "shell/theme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFontDatabase>
#include <QGuiApplication>

namespace tambri {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// Both tables below fill this by position, so a field added or moved here must be added or moved
// in each of them.
struct Colours {
    QColor primary, secondary, tertiary, quaternary, accent, red, orange, green, separator, selection, window, control,
        material;
};

// A fourth number is the alpha: 217 of 255 leaves the primary text about 85 percent opaque, while
// three numbers give a solid colour.
const Colours kLight = {QColor(0, 0, 0, 217),     QColor(0, 0, 0, 128),       QColor(0, 0, 0, 66),
                        QColor(0, 0, 0, 26),      QColor(0, 122, 255),        QColor(255, 59, 48),
                        QColor(255, 149, 0),      QColor(40, 205, 65),        QColor(0, 0, 0, 26),
                        QColor(179, 215, 255),    QColor(236, 236, 236),      QColor(255, 255, 255),
                        QColor(246, 246, 246, 204)};
const Colours kDark = {QColor(255, 255, 255, 217), QColor(255, 255, 255, 140), QColor(255, 255, 255, 64),
                       QColor(255, 255, 255, 26),  QColor(10, 132, 255),       QColor(255, 69, 58),
                       QColor(255, 159, 10),       QColor(50, 215, 75),        QColor(255, 255, 255, 31),
                       QColor(63, 99, 139),        QColor(30, 30, 30),         QColor(42, 42, 42),
                       QColor(40, 40, 40, 204)};

const Colours& colours(bool dark) { return dark ? kDark : kLight; }

QPalette paletteOf(const Colours& c) {
    QPalette palette;
    const QColor text = c.primary.toRgb();
    palette.setColor(QPalette::Window, c.window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, c.control);
    palette.setColor(QPalette::AlternateBase, c.window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, c.control);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, c.accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, c.tertiary);
    palette.setColor(QPalette::ToolTipBase, c.control);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Link, c.accent);
    palette.setColor(QPalette::Mid, c.separator);
    // Setting a role without a group writes it for every group, so the disabled colours must come
    // after the general ones or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, c.tertiary);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, c.tertiary);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, c.tertiary);
    return palette;
}

}  // namespace

Theme::Theme(std::optional<QDBusConnection> bus, QObject* parent) : QObject(parent) {
    // The desktop's palette as the process found it, before any theme set its own.
    static const bool desktopDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    // The static is read once per process: apply() replaces the application palette, so a second
    // Theme reading it afresh would take our own colours for the desktop's.
    m_desktopDark = desktopDark;
    if (bus && bus->isConnected()) {
        qRegisterMetaType<QDBusVariant>();  // the slot's argument type must be known to connect
        // Subscribed before the read, so that a change made while the read is under way still
        // arrives.
        bus->connect(kPortal, kPortalPath, kSettings, "SettingChanged", this,
                     SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
        QDBusMessage read = QDBusMessage::createMethodCall(kPortal, kPortalPath, kSettings, "Read");
        read << QString(kAppearance) << QString(kColorScheme);
        auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(read), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            const QDBusPendingReply<QVariant> reply = *call;
            // A failed read leaves m_portal alone, so the starting palette goes on deciding unless
            // a change signal has already come.
            if (!reply.isError())
                setPortal(schemeOf(reply.value()));
            // Deleted later because this runs inside the watcher's own signal.
            call->deleteLater();
        });
    }
    apply();
}

std::optional<int> Theme::schemeOf(const QVariant& value) {
    QVariant inner = value;
    while (inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = qvariant_cast<QDBusVariant>(inner).variant();  // older portals wrap it twice
    // toUInt() would also convert a string or a signed number, so the type is checked first: a
    // doubly wrapped unsigned 1 gives 1, a signed 1 gives none.
    if (inner.userType() != QMetaType::UInt)
        return std::nullopt;
    const uint scheme = inner.toUInt();
    return scheme == 1 || scheme == 2 ? std::optional(static_cast<int>(scheme)) : std::nullopt;
}

void Theme::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    // The portal sends this signal for its other settings too. A new value that is no scheme
    // clears the stored one, which hands the choice back to the starting palette.
    if (group == kAppearance && key == kColorScheme)
        setPortal(schemeOf(value.variant()));
}

void Theme::setPortal(std::optional<int> scheme) {
    m_portal = scheme;
    apply();
}

void Theme::force(int appearance) {
    // A number out of range counts as 0, which lifts an earlier forced appearance.
    m_forced = appearance == 1 || appearance == 2 ? appearance : 0;
    apply();
}

bool Theme::dark() const { return m_dark; }

void Theme::apply() {
    // The two scales run opposite ways: dark is 2 when forced but 1 from the portal. With nothing
    // forced, a portal value of 2 gives light even on a desktop that started dark.
    const bool dark = m_forced != 0 ? m_forced == 2 : m_portal ? *m_portal == 1 : m_desktopDark;
    // The first call must go through even for light, since m_dark starts false and the palette
    // would otherwise never be set.
    if (dark == m_dark && m_applied)
        return;
    m_applied = true;
    // Set before the signal, because bindings read the getters again as soon as changed() is
    // emitted.
    m_dark = dark;
    QGuiApplication::setPalette(paletteOf(colours(dark)));
    emit changed();
}

QColor Theme::primary() const { return colours(m_dark).primary; }
QColor Theme::secondary() const { return colours(m_dark).secondary; }
QColor Theme::tertiary() const { return colours(m_dark).tertiary; }
QColor Theme::quaternary() const { return colours(m_dark).quaternary; }
QColor Theme::accent() const { return colours(m_dark).accent; }
QColor Theme::red() const { return colours(m_dark).red; }
QColor Theme::orange() const { return colours(m_dark).orange; }
QColor Theme::green() const { return colours(m_dark).green; }
QColor Theme::separator() const { return colours(m_dark).separator; }
QColor Theme::selection() const { return colours(m_dark).selection; }
QColor Theme::windowBackground() const { return colours(m_dark).window; }
QColor Theme::controlBackground() const { return colours(m_dark).control; }
QColor Theme::material() const { return colours(m_dark).material; }
qreal Theme::bodySize() const { return QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF(); }

}  // namespace tambri
