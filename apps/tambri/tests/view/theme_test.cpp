// Light or dark: the portal's answers read as schemes, a fake desktop portal on a private bus
// answering and then changing its mind, no bus at all, and the forced appearance over all of it.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <optional>

#include "shell/theme.h"
#include "support/private_bus.h"
#include "support/view_harness.h"

namespace tambri {

// The desktop portal's settings as a fake on the private bus: Read answers `answer`, or fails when
// it holds nothing.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QVariant answer;

public slots:
    QDBusVariant Read(const QString& group, const QString& key) {
        if (!answer.isValid() || group != "org.freedesktop.appearance" || key != "color-scheme") {
            sendErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
            return {};
        }
        return QDBusVariant(answer);
    }
};

namespace {

using test::ViewHarness;

TEST(ThemeTest, ThePortalsAnswersAsSchemes) {
    struct Case {
        QVariant value;
        std::optional<int> scheme;
    };
    const std::vector<Case> cases = {
        {QVariant(0u), std::nullopt},
        {QVariant(1u), 1},
        {QVariant(2u), 2},
        {QVariant(3u), std::nullopt},
        {QVariant(), std::nullopt},
        {QVariant("dark"), std::nullopt},
        {QVariant(1), std::nullopt},  // a signed number is not the portal's type
        {QVariant::fromValue(QDBusVariant(QVariant(1u))), 1},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(2u))))), 2},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Theme::schemeOf(cases[i].value), cases[i].scheme) << i;
}

class PortalBus : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.start());
        QDBusConnection portal = QDBusConnection::connectToBus(daemon.address(), "portal");
        ASSERT_TRUE(portal.isConnected());
        ASSERT_TRUE(portal.registerService("org.freedesktop.portal.Desktop"));
        ASSERT_TRUE(portal.registerObject("/org/freedesktop/portal/desktop", &fake, QDBusConnection::ExportAllSlots));
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus("portal");
        for (int i = 0; i < connections; ++i)
            QDBusConnection::disconnectFromBus("theme" + QString::number(i));
    }
    QDBusConnection bus() {
        return QDBusConnection::connectToBus(daemon.address(), "theme" + QString::number(connections++));
    }
    // Asks the portal once more on the connection and waits for the answer: the portal answers in
    // turn, so every earlier call on the connection has had its answer handled by then.
    static bool earlierCallsAnswered(const QDBusConnection& connection) {
        QDBusMessage read = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                           "org.freedesktop.portal.Settings", "Read");
        read << QString("org.freedesktop.appearance") << QString("color-scheme");
        QDBusPendingCallWatcher probe(connection.asyncCall(read));
        bool answered = false;
        QObject::connect(&probe, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
        return ViewHarness::waitFor([&] { return answered; }, std::chrono::seconds(20));
    }
    void say(uint scheme) {
        QDBusMessage changed = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                          "org.freedesktop.portal.Settings", "SettingChanged");
        changed << QString("org.freedesktop.appearance") << QString("color-scheme")
                << QVariant::fromValue(QDBusVariant(QVariant(scheme)));
        QDBusConnection("portal").send(changed);
    }

    test::PrivateBus daemon;
    FakePortal fake;
    int connections = 0;
};

TEST_F(PortalBus, ThePortalDecidesAndIsFollowedLive) {
    const bool desktopDark = Theme(std::nullopt).dark();  // no bus: the desktop's palette
    fake.answer = QVariant(1u);
    Theme theme(bus());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return theme.portalScheme() == 1; }, std::chrono::seconds(5)));
    EXPECT_TRUE(theme.dark());
    EXPECT_EQ(theme.windowBackground(), QColor(30, 30, 30));

    say(2);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !theme.dark(); }, std::chrono::seconds(5)));
    say(0);  // no preference: the desktop's palette
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !theme.portalScheme(); }, std::chrono::seconds(5)));
    EXPECT_EQ(theme.dark(), desktopDark);

    // The forced appearance wins over the portal, and letting go follows it again.
    say(1);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return theme.dark(); }, std::chrono::seconds(5)));
    theme.force(1);
    EXPECT_FALSE(theme.dark());
    theme.force(0);
    EXPECT_TRUE(theme.dark());
}

TEST_F(PortalBus, NoAnswerOrAWrongOneFallsBackToTheDesktop) {
    const bool desktopDark = Theme(std::nullopt).dark();
    for (const QVariant& answer : {QVariant(), QVariant("dark"), QVariant(0u)}) {
        fake.answer = answer;
        const QDBusConnection connection = bus();
        Theme theme(connection);
        ASSERT_TRUE(earlierCallsAnswered(connection));
        EXPECT_EQ(theme.portalScheme(), std::nullopt);
        EXPECT_EQ(theme.dark(), desktopDark);
    }
}

}  // namespace
}  // namespace tambri

#include "theme_test.moc"
