// The pair and account pages over the real window, application model and core: the guide and its
// code field, pairing through the loopback account server (as the development server), the account
// page's figures, devices and ladder, signing out, and the mends of claims and sign-outs.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "link/core_opening.h"
#include "link/event_bridge.h"
#include "pairing/network_exchange.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "shell/pair_page.h"
#include "support/account_server.h"
#include "support/dev_server.h"
#include "support/library_reads.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::devServer;
using test::textOf;
using test::ViewHarness;

// Compared with the page's text by exact match, so the curly apostrophe here and the straight one
// in the clipboard sentence below must each stay as the page writes them.
constexpr const char* kNoCode =
    "That is not a code this version of Tambri can use. A code is a letter and six characters, like S-ABC-DEF. "
    "Copy it from the website\u2019s Pair page.";
constexpr const char* kNotOnClipboard =
    "The clipboard does not hold a pairing code. Copy it from the website's Pair page first.";
constexpr const char* kExpired = "That code has expired or has already been used. Get a new one from the website.";
// Times in the library are whole microseconds; this turns seconds into them, so 59 seconds ago is
// now - 59'000'000.
constexpr int64_t kSecond = 1'000'000;


// The sync levels the views send, on their way to the core.
std::vector<int> levelsSent;
// Installed as the request sender in SetUp. It reads the request in place, notes the level when
// the operation is a SetSyncLevel (the cast gives null for the others), and passes the same bytes
// on, so the core still acts on what it is sent.
uint64_t recordLevels(const void* bytes, size_t size) {
    const qz::Request* request = flatbuffers::GetRoot<qz::Request>(bytes);
    if (const auto* level = request->op_as_SetSyncLevel())
        levelsSent.push_back(static_cast<int>(level->level()));
    return qzSendRequest(bytes, size);
}

// The claims as a script that answers only when told; revocations are only counted.
class HeldExchange : public PairingExchange {
public:
    // Keeps the code and the callback and returns without answering, which holds the page in its
    // working state until answer is called. There is room for one callback: a second claim would
    // replace the first one's.
    void claim(const Pairing::Code& code, const std::string&, std::function<void(Pairing::Claimed)> done) override {
        claims.push_back(code.claim);
        m_done = std::move(done);
    }
    void revoke(const Pairing::Stored&, const std::string&) override {}
    // Empties m_done before the callback runs, so a callback that claims again can store its own
    // without losing it. Needs a claim in waiting, since calling an empty std::function throws.
    void answer(Pairing::Claimed claimed) { std::exchange(m_done, {})(std::move(claimed)); }
    // Grows by one with each claim, so its size shows whether a second Return key got through.
    std::vector<std::string> claims;

private:
    std::function<void(Pairing::Claimed)> m_done;
};

// Addresses the views hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    // setUrlHandler finds this by the name "open" at run time, so it must stay a slot that takes
    // one QUrl; a rename here would not fail to compile.
    void open(const QUrl& url) { opened << url.toString(); }
};

// Each test runs the real window through the harness and reads it back by item name. The members
// go in reverse order, urls before the harness, and TearDown has by then taken away the handlers
// that point to urls.
class PairPageView : public testing::Test {
protected:
    void SetUp() override {
        harness.defaults().setInteger("sessionAtStart", 0);
        // The list lives outside the fixture and so outlasts a test; levels left from an earlier
        // one would break the exact comparison in the account page's test.
        levelsSent.clear();
        // The former sender is kept so that TearDown can put it back for whatever runs next in
        // this process.
        previous = setRequestSender(recordLevels);
        // Both schemes are caught, so a click on a website link ends up in urls.opened and starts
        // no browser.
        QDesktopServices::setUrlHandler("https", &urls, "open");
        QDesktopServices::setUrlHandler("http", &urls, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
        setRequestSender(previous);
    }

    // With no camera: pairing reopens the core, and a camera would leave and come back meanwhile,
    // its unplugged warning over the page for as long as that takes.
    void startUnpaired() {
        // A failed ASSERT in a helper leaves only the helper; the test that called it runs on,
        // with the failure recorded.
        ASSERT_TRUE(harness.start({"tambri"}));
        harness.model().setMode(Mode::pair);
        harness.settle();
    }
    // Starts paired on a slot of the server named by the letter (staging: never reached here), with
    // no camera, so that none comes into the page's figures while they are read.
    void startPaired(const std::string& letter, const std::string& account, const std::string& email) {
        // The credentials go in before the start, under a key such as "S/acc-1", because the start
        // is when the model looks for an account. The ASSERT on the account below confirms that it
        // found this one.
        harness.pair(letter + "/" + account, Pairing::Stored{"token-x", email, account, "dev-this"});
        ASSERT_TRUE(harness.start({"tambri"}));
        harness.model().setMode(Mode::pair);
        ASSERT_TRUE(harness.model().account().has_value());
        harness.settle();
    }
    // Looks only below the named parent, because names such as FactValue occur in more than one
    // card and a search of the whole window could meet the wrong one.
    QQuickItem* in(const char* parent, const char* name) { return ViewHarness::within(harness.item(parent), name); }
    QString said() { return textOf(harness.item("PairSaid")); }
    // Gives an empty string both when the line is missing and when it is hidden, so an expected ""
    // means that the person sees no message.
    QString message() {
        QQuickItem* line = harness.item("CodeMessage");
        return line && line->isVisible() ? textOf(line) : QString();
    }
    QColor messageColour() { return harness.item("CodeMessage")->property("color").value<QColor>(); }
    // Works through real key events, so whatever the page does on typing happens here too. The
    // click gives the field the focus, and Ctrl+A with Backspace clears what an earlier step left.
    // Characters go through Latin-1, so a code outside it cannot be typed this way.
    void typeCode(const QString& code) {
        harness.click(harness.item("CodeField"));
        QTest::keyClick(harness.window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(harness.window(), Qt::Key_Backspace);
        for (const QChar c : code)
            QTest::keyClick(harness.window(), c.toLatin1());
        harness.settle();
    }
    // The key goes to whatever has the focus: the code field after typeCode, the question after a
    // click on Sign out.
    void press(Qt::Key key) {
        QTest::keyClick(harness.window(), key);
        harness.settle();
    }
    void paste(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        harness.click(harness.item("PasteButton"));
        harness.settle();
    }
    std::string sql(const std::string& query) { return test::firstText(harness.model().session().databasePath(), query); }
    // Writes to the library's database behind the model's back, then asks the model to read it
    // again. The new figures may come after this returns, so tests that depend on them wait for a
    // visible sign first.
    void seed(const std::string& statements) {
        ASSERT_TRUE(test::writeLibrary(harness.model().session().databasePath(), statements));
        harness.model().refreshNow();
        harness.settle();
    }
    // False for an item that does not exist as well as for one that is not seen, so
    // EXPECT_FALSE(shown(...)) also passes on a misspelt name.
    bool shown(const char* name) {
        QQuickItem* item = harness.item(name);
        return item && ViewHarness::seen(item);
    }

    ViewHarness harness;
    UrlCatcher urls;
    RequestSender previous = nullptr;
};

TEST_F(PairPageView, TheGuideAndItsCodeField) {
    startUnpaired();
    EXPECT_TRUE(shown("PairGuide"));
    EXPECT_TRUE(shown("OnThisComputer"));
    EXPECT_FALSE(shown("LibraryFigures"));
    EXPECT_EQ(said(), "Not paired \u2014 photos taken here stay on this computer");
    EXPECT_EQ(harness.item("PairDot")->property("color").value<QColor>(), harness.app().theme().orange());
    EXPECT_FALSE(shown("AccountCard"));

    // Hints for an empty and an unreadable code; the field keeps what was typed.
    harness.click(harness.item("PairButton"));
    harness.settle();
    EXPECT_EQ(message(), "Enter the code from the website first.");
    EXPECT_EQ(messageColour(), harness.app().theme().orange());
    // The blanks at both ends matter: the check of the field below includes them, so a refused
    // code must stay exactly as typed, not trimmed.
    typeCode("  S-ABC-DEO ");
    press(Qt::Key_Return);
    EXPECT_EQ(message(), kNoCode);
    EXPECT_EQ(textOf(harness.item("CodeField")), "  S-ABC-DEO ");

    // Paste: 16 characters and a trailing line break are taken; 17 and an inner blank are not.
    const struct {
        const char* clipboard;
        const char* field;  // null: refused, the field as it was
    } pastes[] = {
        {"ABCDEFGHJKLMNPQR", "ABCDEFGHJKLMNPQR"},
        {"ABCDEFGHJKLMNPQRS", nullptr},
        {"S-ABC DEF", nullptr},
        {"S-ABC-DEF\n", "S-ABC-DEF"},
        {"", nullptr},
    };
    // The order of the rows counts, as a refused paste is compared with what the row before left.
    // The 17 characters and the inner blank must leave ABCDEFGHJKLMNPQR standing, and the empty
    // clipboard must leave S-ABC-DEF. An accepted paste must also take away the hint that stood
    // before it.
    for (const auto& p : pastes) {
        const QString before = textOf(harness.item("CodeField"));
        paste(p.clipboard);
        EXPECT_EQ(textOf(harness.item("CodeField")), p.field ? QString(p.field) : before) << p.clipboard;
        EXPECT_EQ(message(), p.field ? QString() : QString(kNotOnClipboard)) << p.clipboard;
    }
    // Typing takes a hint away.
    harness.click(harness.item("CodeField"));
    // The last paste was refused, so its hint is still showing and this key has something to take
    // away.
    QTest::keyClick(harness.window(), Qt::Key_X);
    harness.settle();
    EXPECT_EQ(message(), "");

    harness.click(harness.item("OpenWebsite"));
    // The whole list is compared, so this also shows that nothing before the click opened an
    // address.
    EXPECT_EQ(urls.opened, QStringList{QString::fromStdString(harness.model().session().website())});
    EXPECT_EQ(textOf(in("ThisComputerCard", "FactValue")), QString::fromStdString(deviceName()));
    harness.grab("pair-guide");
}

TEST_F(PairPageView, WhileWorkingThenFailed) {
    auto exchange = std::make_shared<HeldExchange>();
    // Set before the start, as in the other tests that choose an exchange. The held claim gives
    // time to look at the page between the request and its answer.
    harness.exchange = exchange;
    startUnpaired();
    // Lower case and a blank in place of the first dash are still read: the claim goes out as
    // ABCDEF, without the leading letter, while the field keeps the text as typed.
    typeCode("s abc-def");
    press(Qt::Key_Return);
    ASSERT_EQ(exchange->claims, std::vector<std::string>{"ABCDEF"});
    EXPECT_EQ(message(), "Pairing\u2026");
    EXPECT_TRUE(shown("PairingSpinner"));
    EXPECT_FALSE(harness.item("PairButton")->isEnabled());
    // The button is disabled by now, but Return in the field is a second way to pair and has to be
    // held back as well.
    press(Qt::Key_Return);  // one claim at a time
    EXPECT_EQ(exchange->claims.size(), 1u);

    // No library and a sentence make a failed claim. The page shows the sentence unchanged, in
    // red, where its own hints about the input are orange.
    exchange->answer({std::nullopt, kExpired});
    harness.settle();
    EXPECT_EQ(message(), kExpired);
    EXPECT_EQ(messageColour(), harness.app().theme().red());
    EXPECT_FALSE(shown("PairingSpinner"));
    EXPECT_TRUE(harness.item("PairButton")->isEnabled());
    EXPECT_EQ(textOf(harness.item("CodeField")), "s abc-def");
    harness.grab("pair-failed");
}

// Pairing through the server, then signing out: the guide comes back, and the server hears the
// revocation once the credentials are gone.
TEST_F(PairPageView, PairsThroughTheServerAndSignsOut) {
    ASSERT_TRUE(devServer().running());
    // The server knows the code by its six characters only. In D-HJK-MNP the D picks the
    // development server and the rest, without dashes, is HJKMNP.
    devServer().addPairCode("HJKMNP", "acc-pair", "ana@example.com");
    harness.exchange = std::make_shared<NetworkPairingExchange>();
    startUnpaired();
    typeCode("D-HJK-MNP");
    harness.click(harness.item("PairButton"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().account().has_value(); }));
    harness.settle();
    // The library now lies under the server's letter and the account, which shows that pairing
    // moved it and did not merely store credentials.
    EXPECT_EQ(harness.model().session().databasePath(),
              (harness.home() / ".local/share/Tambri/D/acc-pair/tambri_db.sqlite").string());
    EXPECT_TRUE(shown("LibraryFigures"));
    EXPECT_FALSE(shown("PairGuide"));
    EXPECT_EQ(textOf(harness.item("CodeField")), "");
    EXPECT_TRUE(said().startsWith("Paired as ana@example.com on the dev server \u00b7 ")) << said().toStdString();
    EXPECT_EQ(textOf(in("AccountCard", "FactValue")), "ana@example.com on the dev server");
    // Copied now, because signing out removes the credentials and the device id and token are
    // needed afterwards to recognise the revocation.
    const Pairing::Stored stored = *harness.credentials().load(Library{"D", "acc-pair"});

    // "Pair another device" opens the website's devices page.
    harness.click(harness.item("PairAnotherDevice"));
    EXPECT_EQ(urls.opened, QStringList{QString::fromStdString(harness.model().session().website() + "/devices")});

    // Return cancels the question; "Sign out" signs out.
    harness.click(harness.item("SignOut"));
    harness.settle();
    ASSERT_TRUE(harness.model().confirmingSignOut());
    // The account must outlast this key: Return answers the question with the harmless choice, so
    // only the button itself signs out.
    press(Qt::Key_Return);
    EXPECT_FALSE(harness.model().confirmingSignOut());
    EXPECT_TRUE(harness.model().account().has_value());
    harness.click(harness.item("SignOut"));
    harness.settle();
    harness.click(harness.item("ConfirmSignOutContent")->findChild<QQuickItem*>("ConfirmButton"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().account().has_value(); }));
    harness.settle();
    EXPECT_TRUE(shown("PairGuide"));
    EXPECT_FALSE(shown("AccountCard"));
    const std::string revokePath = "/auth/devices/" + stored.deviceId + "/revoke";
    // The account is gone from the page before the server need have heard, so the request is
    // waited for. The ASSERT also guards the [0] below, which needs at least one recorded request.
    ASSERT_TRUE(devServer().waitForRequestsTo(revokePath, 1, 60s));
    EXPECT_TRUE(harness.credentials().items().empty());
    EXPECT_EQ(devServer().requestsTo(revokePath)[0].token, stored.token);
}

// A claim whose library cannot move is revoked again with the token just received.
TEST_F(PairPageView, AClaimForNothingIsRevoked) {
    ASSERT_TRUE(devServer().running());
    devServer().addPairCode("PQRSTU", "acc-stuck", "");
    // The server may already hold requests from earlier tests, revocations among them; only those
    // after this count belong to this one.
    const size_t before = devServer().requests().size();
    harness.exchange = std::make_shared<NetworkPairingExchange>();
    startUnpaired();
    // A plain file takes the place of the folder D, so Tambri/D/acc-stuck cannot be made and the
    // move fails after the server has accepted the code. An ofstream makes no folders, so Tambri
    // itself must exist by now.
    std::ofstream(harness.home() / ".local/share/Tambri/D") << "in the way";
    typeCode("D-PQR-STU");
    press(Qt::Key_Return);
    // Neither the empty line nor the working text is an outcome, so the wait passes over both and
    // ends at the final sentence.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !message().isEmpty() && message() != "Pairing\u2026"; }));
    EXPECT_EQ(message(), "The code was accepted, but the library could not be moved. Get a new code from the "
                         "website and try again.");
    EXPECT_TRUE(shown("PairGuide"));
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        // One copy of the list for each try, so begin and end belong to the same vector. The
        // device id was never stored where the test could read it, hence the match on the start of
        // the path and on a token being present.
        const std::vector<qz::test::RecordedRequest> sent = devServer().requests();
        return std::any_of(sent.begin() + before, sent.end(), [](const qz::test::RecordedRequest& request) {
            return request.path.starts_with("/auth/devices/") && !request.token.empty();
        });
    }));
    EXPECT_TRUE(harness.credentials().items().empty());
}

// A keyring locked since the pairing will not forget: signing out, pressed as a person does, says
// so beside the action and keeps the account page, while the server is told to revoke the device.
TEST_F(PairPageView, ARefusedForgetKeepsTheAccountPage) {
    ASSERT_TRUE(devServer().running());
    devServer().addPairCode("VWXYZ2", "acc-kept", "kim@example.com");
    harness.exchange = std::make_shared<NetworkPairingExchange>();
    startUnpaired();
    typeCode("D-VWX-YZ2");
    press(Qt::Key_Return);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().account().has_value(); }));
    // Read while the keyring is still open; the lock two lines on is what makes the later removal
    // fail.
    const Pairing::Stored stored = *harness.credentials().load(Library{"D", "acc-kept"});
    const std::string revokePath = "/auth/devices/" + stored.deviceId + "/revoke";
    harness.credentials().setLocked(true);
    harness.settle();
    harness.click(harness.item("SignOut"));
    harness.settle();
    ASSERT_TRUE(harness.model().confirmingSignOut());
    harness.click(harness.item("ConfirmSignOutContent")->findChild<QQuickItem*>("ConfirmButton"));
    harness.settle();
    EXPECT_TRUE(shown("LibraryFigures"));
    EXPECT_TRUE(shown("AccountCard"));
    EXPECT_TRUE(shown("SignOutFailure"));
    EXPECT_EQ(textOf(harness.item("SignOutFailure")),
              "The keyring would not remove this computer's credentials, so it is still signed in: unlock the "
              "desktop's keyring and sign out again.");
    // The entry is still there after the refusal, so the page's claim to be signed in agrees with
    // what is stored.
    EXPECT_EQ(harness.credentials().items().count("D/acc-kept"), 1u);
    ASSERT_TRUE(devServer().waitForRequestsTo(revokePath, 1, 60s));
    EXPECT_EQ(devServer().requestsTo(revokePath)[0].token, stored.token);
    harness.grab("pair-panel");
}

// The keyring locked at the start: one sentence in place of the guide, and a state line that says
// why nothing syncs. Coming back to the window reads it again; unlocked, this computer signs in.
TEST_F(PairPageView, ALockedKeyringIsNamedAndReadAgainOnComingBack) {
    harness.pair("S/acc-lock", Pairing::Stored{"token-x", "ana@example.com", "acc-lock", "dev-this"});
    // Locked before the start, so the very first reading of the credentials is refused. The test
    // never sets the mode: the model is expected to come up on the pair page by itself.
    harness.credentials().setLocked(true);
    ASSERT_TRUE(harness.start({"tambri"}));
    harness.settle();
    ASSERT_EQ(harness.model().keyring(), KeyringState::locked);
    EXPECT_EQ(harness.model().mode(), Mode::pair);
    EXPECT_TRUE(shown("KeyringNotice"));
    EXPECT_EQ(textOf(harness.item("KeyringNotice")),
              "This computer is paired, but the desktop's keyring that holds its credentials is locked or not "
              "running: unlock it (in Passwords and Keys, or by logging in again) and come back to this window.");
    EXPECT_FALSE(shown("PairGuide"));
    EXPECT_TRUE(shown("OnThisComputer"));
    EXPECT_FALSE(shown("AccountCard"));
    EXPECT_EQ(said(), "Not syncing \u2014 the keyring is locked or not running");
    EXPECT_EQ(harness.item("PairDot")->property("color").value<QColor>(), harness.app().theme().orange());
    harness.grab("pair-keyring-locked");

    // Away to another window and back, as a person does: still locked, nothing changes.
    const auto comeBack = [&] {
        harness.app().openAbout();
        ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.app().aboutWindow()->isActive(); }));
        harness.window()->requestActivate();
        ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.window()->isActive(); }));
        harness.settle();
    };
    comeBack();
    EXPECT_EQ(harness.model().keyring(), KeyringState::locked);
    EXPECT_TRUE(shown("KeyringNotice"));

    // The page is told nothing about the unlocking; the return to the window has to be what finds
    // the account.
    harness.credentials().setLocked(false);
    comeBack();
    EXPECT_EQ(harness.model().keyring(), KeyringState::open);
    EXPECT_EQ(harness.model().account(), "ana@example.com");
    EXPECT_TRUE(harness.model().session().isPaired());
    EXPECT_FALSE(shown("KeyringNotice"));
    EXPECT_TRUE(shown("LibraryFigures"));
    EXPECT_TRUE(said().startsWith("Paired as ana@example.com on staging")) << said().toStdString();
    harness.grab("pair-keyring-unlocked");
}

TEST_F(PairPageView, TheAccountPageAtASetTime) {
    // An empty address still counts as an account. The sentences then leave it out, "Paired on
    // staging", and the card says "this account on staging".
    startPaired("S", "acc-1", "");
    // Milliseconds times 1000, so the division by 1000 further down gives back exactly the same
    // moment for the page's clock.
    const int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    const auto at = [&](int64_t secondsAgo) { return std::to_string(now - secondsAgo * kSecond); };
    // The ages sit on either side of the page's limits: paired 59 s ago reads "just now" and 61 s
    // "1m ago"; last seen 75 s ago is "just closed" and 95 s "offline". A pairing time of 0 or -5
    // gives a dash, and a last-seen time of 0 gives "never". The doubled quote in Ana''s is SQL
    // for a single one.
    seed("UPDATE library SET sync_state = 'on';"
         "INSERT INTO account_devices (position, device_id, name, platform, live, reports_cameras, paired_at, "
         "  last_seen_at, held_originals, held_original_bytes, held_displays) VALUES "
         "  (0, 'dev-this', 'Studio', 'linux', 1, 1, " + at(59) + ", " + at(1) + ", 1, 0, 2),"
         "  (1, 'dev-phone', 'Phone', 'ios', 1, 0, " + at(61) + ", " + at(1) + ", 0, 0, 1),"
         "  (2, 'dev-laptop', 'Ana''s MacBook Pro (16-inch, 2023)', 'macos', 0, 1, 0, " + at(30) + ", 0, 0, 0),"
         "  (3, 'dev-old', 'Old', 'linux', 0, 0, -5, " + at(75) + ", 12345, 1500000, 0),"
         "  (4, 'dev-gone', 'Gone', 'linux', 0, 0, " + at(7200) + ", " + at(95) + ", 0, 0, 0),"
         "  (5, 'dev-new', 'New', 'linux', 0, 0, " + at(10) + ", 0, 0, 0, 0);"
         "INSERT INTO account_device_cameras (device_position, position, name) VALUES (1, 0, 'EOS R5'),"
         "  (0, 0, 'Canon EOS R5'), (0, 1, 'NIKON Z 8'), (0, 2, 'ILCE-7RM5');");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().pairPage().devices().size() == 6; }));
    harness.settle();
    EXPECT_NE(harness.item("device-5"), nullptr);  // the rows follow the devices, not only the clock
    // Fixes the table's clock at the moment the rows were built from. With a running clock the
    // device paired 59 s ago would turn to "1m ago" after one more second and the test would
    // depend on its own speed.
    QQmlProperty::write(harness.item("PairedDevices"), "now", QDateTime::fromMSecsSinceEpoch(now / 1000));
    harness.settle();
    EXPECT_EQ(said(), "Paired on staging \u00b7 2 of 6 devices connected");
    EXPECT_EQ(harness.item("PairDot")->property("color").value<QColor>(), harness.app().theme().green());
    EXPECT_EQ(textOf(in("PairedDevices", "HeadingNote")), "\u00b7 2 connected of 6");
    EXPECT_EQ(textOf(in("AccountCard", "FactValue")), "this account on staging");

    // What each row must read, in order of position. The phone has a camera in the table but
    // reports_cameras is 0, so its cell is a dash. Originals come first in the holds cell, and
    // display copies beside them appear only in the help text; 1500000 bytes read as 1.5 MB, so
    // the units are decimal.
    const struct {
        const char* status;
        const char* name;
        const char* cameras;
        const char* holds;
        const char* help;
        const char* paired;
        const char* lastSeen;
    } rows[] = {
        {"connected", "Studio  (this computer)", "Canon EOS R5, NIKON Z 8, ILCE-7RM5", "1 original \u00b7 0 bytes",
         "1 original \u00b7 0 bytes, 2 display copies", "just now", "now"},
        {"connected", "Phone", "\u2014", "1 display copy", "", "1m ago", "now"},
        {"just closed", "Ana's MacBook Pro (16-inch, 2023)", "\u2014", "nothing yet", "", "\u2014", "just now"},
        {"just closed", "Old", "\u2014", "12,345 originals \u00b7 1.5 MB", "", "\u2014", "1m ago"},
        {"offline", "Gone", "\u2014", "nothing yet", "", "2h ago", "1m ago"},
        {"never started", "New", "\u2014", "nothing yet", "", "just now", "never"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        QQuickItem* row = harness.item(QString("device-%1").arg(i));
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ(textOf(ViewHarness::within(row, "DeviceStatus")), rows[i].status) << i;
        EXPECT_EQ(textOf(ViewHarness::within(row, "DeviceName")), rows[i].name) << i;
        EXPECT_EQ(textOf(ViewHarness::within(row, "DeviceCameras")), rows[i].cameras) << i;
        EXPECT_EQ(textOf(ViewHarness::within(row, "DeviceHolds")), rows[i].holds) << i;
        EXPECT_EQ(row->property("holdsHelp").toString(), rows[i].help) << i;
        EXPECT_EQ(textOf(ViewHarness::within(row, "DevicePaired")), rows[i].paired) << i;
        EXPECT_EQ(textOf(ViewHarness::within(row, "DeviceLastSeen")), rows[i].lastSeen) << i;
    }
    EXPECT_EQ(ViewHarness::within(harness.item("device-0"), "DeviceDot")->property("color").value<QColor>(),
              harness.app().theme().green());
    EXPECT_EQ(ViewHarness::within(harness.item("device-4"), "DeviceHolds")->property("color").value<QColor>(),
              harness.app().theme().secondary());

    // The ladder: a choice shows at once in the panel and is sent as the level's value.
    harness.click(harness.item("keep-0"));
    harness.settle();
    EXPECT_EQ(textOf(in("ThisComputerCard", "KeepsFact")->findChild<QObject*>("FactValue")), "Its own captures");
    harness.click(harness.item("keep-2"));
    // Read before settling, unlike the first choice, so the text has to change with the click
    // itself.
    EXPECT_EQ(textOf(in("ThisComputerCard", "KeepsFact")->findChild<QObject*>("FactValue")), "Thumbnails");
    // Exactly one request for each click, in order: a level sent twice, or sent merely on showing
    // the page, would fail here.
    EXPECT_EQ(levelsSent, (std::vector<int>{0, 2}));
    harness.settle();
    harness.grab("account-devices");

    // At every width from the minimum up, no cell of a row lies over the next, none is squeezed to
    // nothing, and a table narrower than its rows scrolls sideways.
    QQuickWindow* window = harness.window();
    // A window may have no minimum set, which reads as 0; the 1 keeps the resize to a real width.
    const int minimum = std::max(window->minimumWidth(), 1);
    for (const int width : {minimum, 1000, 1150, 1280}) {
        SCOPED_TRACE(width);
        window->resize(width, std::max(window->height(), window->minimumHeight()));
        harness.settle();
        for (const QString& name : {QString("device-0"), QString("device-2")}) {
            // The rows are made again whenever the page rereads them (its clock moves every 15 s).
            QQuickItem* row = nullptr;
            // The row is looked up afresh after settling and used at once, because a pointer from
            // before the resize may belong to a row that has since been replaced.
            ASSERT_TRUE(ViewHarness::waitFor([&] {
                harness.settle();
                row = harness.item(name);
                return row != nullptr;
            }));
            const QList<QQuickItem*> cells = row->childItems();
            for (int i = 0; i < cells.size(); ++i) {
                if (!cells[i]->isVisible())
                    continue;
                EXPECT_GE(cells[i]->width(), 60) << name.toStdString() << " cell " << i;
                if (i + 1 < cells.size()) {
                    // Half a pixel is allowed for rounding: a cell at 100 that is 80 wide ends at
                    // 180, so the next may start at 179.5 or later.
                    EXPECT_LE(cells[i]->x() + cells[i]->width(), cells[i + 1]->x() + 0.5)
                        << name.toStdString() << " cell " << i << " lies over the next";
                }
            }
            QQuickItem* scroll = harness.item("DeviceTableScroll");
            ASSERT_NE(scroll, nullptr);
            // The scrolled content must be at least as wide as the row, or its last cells could
            // not be reached in a narrow window.
            EXPECT_GE(scroll->property("contentWidth").toReal() + 0.5, row->width());
        }
        EXPECT_EQ(textOf(ViewHarness::within(harness.item("device-2"), "DeviceName")),
                  "Ana's MacBook Pro (16-inch, 2023)");
        harness.grab("account-devices-" + std::to_string(width));
    }
}

TEST_F(PairPageView, TheSyncNotices) {
    startPaired("P", "acc-2", "ana@example.com");
    seed("UPDATE library SET sync_state = 'unauthorized';");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return shown("SyncNotice"); }));
    EXPECT_EQ(said(), "Not syncing \u2014 the server no longer accepts this computer. Pair it again.");
    EXPECT_EQ(harness.item("PairDot")->property("color").value<QColor>(), harness.app().theme().orange());
    EXPECT_EQ(textOf(harness.item("NoticeTitle")), "Pair this computer again");
    EXPECT_TRUE(ViewHarness::seen(in("SyncNotice", "CodeEntry")));
    // No devices were seeded here, so the table shows its sentence for an empty list, and the
    // count beside the heading is hidden.
    EXPECT_EQ(textOf(in("PairedDevices", "NoDevices")),
              "The server has not said yet. This fills in when it can be reached.");
    EXPECT_FALSE(in("PairedDevices", "HeadingNote")->isVisible());
    harness.grab("account-unauthorized");

    seed("UPDATE library SET sync_state = 'other_account';");
    // The notice is already showing from the first state, so waiting for it to be shown would pass
    // at once; the change of title marks the new state.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return textOf(harness.item("NoticeTitle")) != "Pair this computer again"; }));
    EXPECT_EQ(said(), "Not syncing \u2014 this library belongs to another account");
    EXPECT_EQ(textOf(harness.item("NoticeTitle")), "This library is another account\u2019s");
    EXPECT_FALSE(ViewHarness::seen(in("SyncNotice", "CodeEntry")));
    harness.grab("account-other-account");
}

// The page's texts from the figures the library gives.
TEST_F(PairPageView, FiguresAndStateSentences) {
    startPaired("P", "acc-3", "ana@example.com");
    // A second page object on the same model, read directly and without the window's items. It is
    // local to the test, so it goes before the harness that owns the model.
    PairPage page(harness.model());
    seed("INSERT INTO account_devices (position, device_id, name, platform, live, reports_cameras, paired_at, "
         "  last_seen_at, held_originals, held_original_bytes, held_displays) VALUES "
         "  (0, 'dev-a', 'A', 'linux', 0, 0, 1, 1, 0, 0, 0);");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return page.deviceCount() == 1; }));
    // Here no server is named after the address, unlike the D and S accounts above, and a total of
    // one takes the singular "device".
    EXPECT_EQ(page.stateSaid(), "Paired as ana@example.com \u00b7 0 of 1 device connected");
    QStringList captions;
    // Each tile becomes caption=value/note, so the single comparison below checks the number of
    // tiles, their order and their wording together.
    for (const QVariant& tile : page.figures())
        captions << tile.toMap()["caption"].toString() + "=" + tile.toMap()["value"].toString() + "/" +
                        tile.toMap()["note"].toString();
    EXPECT_EQ(captions.join("; "), "In the account=0/photos; Originals here=0/0 bytes; Viewing copies here=0/0 bytes; "
                                   "Thumbnails here=0/0 bytes; Still to arrive=0/see Transfers");
    EXPECT_EQ(page.here()[0].toMap()["value"].toString(), "None");
    EXPECT_EQ(page.here()[0].toMap()["note"].toString(), "plug one in over USB");
    EXPECT_EQ(page.here()[1].toMap()["note"].toString(), "0 bytes of originals here");
    // The catcher is registered for http and https only, so for a file address the returned false
    // is the real check; the empty list below covers the web schemes.
    EXPECT_FALSE(page.open("file:///etc/passwd"));
    EXPECT_FALSE(page.open("not an address"));
    EXPECT_TRUE(urls.opened.isEmpty());
}

}  // namespace
}  // namespace tambri

#include "pair_page_test.moc"
