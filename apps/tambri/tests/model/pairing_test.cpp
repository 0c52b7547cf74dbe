// Pairing, signing out, the photo folder and added photos on the real core, with a scripted
// exchange in place of the account server and the in-memory credential store.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "link/core_opening.h"
#include "link/event_bridge.h"
#include "model/app_model.h"
#include "qzlib.h"
#include "support/event_loop.h"
#include "support/jpeg_files.h"
#include "support/library_reads.h"
#include "support/temp_folder.h"
#include "support/virtual_cameras.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::turnUntil;

// Runs an AppModel on the real core in a temp folder, with ScriptedExchange answering claims and
// recording revocations. Tests lay out a signed-out or paired computer with start(), drive the
// model, then compare its state with the credential store, the library's database and the
// exchange's record. Claims, imports and revocations end at their own pace, so tests turn the
// event loop until the awaited state shows. The two tests at the end check the file panel's filter
// and file types without a model.
constexpr const char* kExpired = "That code has expired or has already been used. Get a new one from the website.";

// The account server as a script: every claim answers `answer` at once; revocations are recorded
// from whatever thread they run on.
class ScriptedExchange : public PairingExchange {
public:
    // Calls done before returning, with whatever `answer` holds at that moment, so a test sets the
    // answer before it calls pair().
    void claim(const Pairing::Code& code, const std::string& deviceName,
               std::function<void(Pairing::Claimed)> done) override {
        claims.push_back(code.claim + " " + deviceName);
        // Counted before done is called, so the figure shows which revocations were already
        // recorded when the claim came in.
        revokedAtClaims.push_back(revoked().size());
        done(answer);
    }
    void revoke(const Pairing::Stored& stored, const std::string& apiUrl) override {
        std::lock_guard lock(m_lock);
        m_revoked.push_back({stored, apiUrl});
    }
    // Returns a copy made under the lock, so a test can index the result while another thread is
    // still adding to the record.
    std::vector<std::pair<Pairing::Stored, std::string>> revoked() {
        std::lock_guard lock(m_lock);
        return m_revoked;
    }

    Pairing::Claimed answer;
    std::vector<std::string> claims;
    std::vector<size_t> revokedAtClaims;  // how many revocations had been made as each claim came

private:
    std::mutex m_lock;
    std::vector<std::pair<Pairing::Stored, std::string>> m_revoked;
};

// The account id acc-1 also names the folder under S and ends the credential key "S/acc-1". A
// claim answered with this value therefore lands where start(true) lays out its pairing.
const Pairing::Stored kStored{"token-1", "ana@example.com", "acc-1", "device-1"};

class Pairings : public testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        fs::create_directories(temp / "resources");
        fs::copy_file(TAMBRI_QUERIES, temp / "resources" / "queries.sql");
    }
    // Builds and starts the model, with `shots` photos handed over at start, and waits until the
    // library counts exactly that many. For a paired start the remembered library, its folder and
    // the stored credentials are put in place first, because the model looks for them as it
    // starts. It can be called again in one test once the old model is reset.
    void start(bool paired, int shots = 0) {
        if (paired) {
            defaults.setText("library", "S/acc-1");
            fs::create_directories(temp / "data" / "S" / "acc-1");
            credentials.put("S/acc-1", kStored);
        }
        model = std::make_unique<AppModel>(Session::Places{temp / "data", temp / "Pictures", temp / "resources"},
                                           defaults, credentials, exchange);
        model->setSessionAtStart(SessionStart::last);
        model->setImportScanOnAttach(false);
        model->start(true, files("IMG_", shots));
        // A fatal assertion in a helper leaves the helper alone; the test that called start() goes
        // on.
        ASSERT_EQ(model->startupError(), "");
        ASSERT_TRUE(turnUntil([&] { return photoCount() == shots; }));
    }
    // Writes numbered JPEGs and returns their paths: files("A", 3) gives A1.JPG, A2.JPG and
    // A3.JPG, and a count of 0 gives an empty list. The check is an EXPECT because fatal
    // assertions need a function returning void.
    std::vector<std::string> files(const std::string& stem, int count) {
        std::vector<std::string> paths;
        for (int i = 1; i <= count; ++i) {
            const fs::path path = temp / "shots" / (stem + std::to_string(i) + ".JPG");
            EXPECT_TRUE(test::writeJpeg(path));
            paths.push_back(path.string());
        }
        return paths;
    }
    int photoCount() const {
        return std::stoi(test::firstText(model->session().databasePath(), "SELECT COUNT(*) FROM photos"));
    }
    std::string sql(const std::string& query) const { return test::firstText(model->session().databasePath(), query); }
    Pairing::Code code() const { return {*Server::named("S"), "ABCDEF"}; }
    // True after success, which clears the pairing state, and after failure, which leaves a
    // sentence in it. It is also true before anything was started, so tests look at pairing() or
    // failure() afterwards to tell these apart.
    bool settled() const { return !model->pairing() || model->pairing()->kind != AppModel::PairingState::Kind::working; }
    std::string failure() const { return model->pairing() ? model->pairing()->sentence : "<none>"; }

    // The model is declared last and so destroyed first. It joins its revocations as it goes,
    // while the exchange, the stores and the folder still exist.
    test::TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    std::shared_ptr<ScriptedExchange> exchange = std::make_shared<ScriptedExchange>();
    std::unique_ptr<AppModel> model;
};

TEST_F(Pairings, AFailedClaimLeavesEverythingWhereItWas) {
    start(false, 1);
    // No credentials and a sentence make a refusal; credentials and an empty sentence, as in the
    // next test, make a success.
    exchange->answer = {std::nullopt, kExpired};
    model->pair(code());
    ASSERT_TRUE(turnUntil([&] { return settled(); }));
    EXPECT_EQ(failure(), kExpired);
    EXPECT_EQ(exchange->claims, std::vector<std::string>{"ABCDEF " + deviceName()});
    EXPECT_TRUE(credentials.items().empty());
    EXPECT_TRUE(fs::exists(temp / "data" / "local" / "tambri_db.sqlite"));
    EXPECT_EQ(model->account(), std::nullopt);
    EXPECT_TRUE(model->read().isOpen());
    EXPECT_TRUE(model->session().isOpen());
    // The claim was refused, so there is no new device to revoke.
    EXPECT_TRUE(exchange->revoked().empty());
}

TEST_F(Pairings, ASuccessfulClaimMovesTheLibraryAndReopensOnIt) {
    start(false, 2);
    const std::string shot = sql("SELECT uuid FROM photos LIMIT 1");
    // An ask and a typed code are left standing here, to see that a successful pairing clears
    // both.
    model->asks().ask(shot, [] {});
    model->pairPage().code = "S-ABC-DEF";
    exchange->answer = {kStored, ""};
    model->pair(code());
    // The pairing is still under way when pair() returns, even though the exchange answers at
    // once: the rest needs turns of the event loop.
    EXPECT_EQ(model->pairing(), AppModel::PairingState::working());
    ASSERT_TRUE(turnUntil([&] { return settled(); }));
    EXPECT_EQ(model->pairing(), std::nullopt);
    EXPECT_EQ(model->pairPage().code, "");
    EXPECT_FALSE(model->asks().asked(shot));
    EXPECT_EQ(model->account(), "ana@example.com");
    EXPECT_EQ(model->serverLetter(), "S");
    EXPECT_EQ(model->startupError(), "");
    EXPECT_EQ(credentials.items().count("S/acc-1"), 1u);
    // The local folder is moved, not copied: it is gone, and the database is now under the
    // server's letter and the account id.
    EXPECT_FALSE(fs::exists(temp / "data" / "local"));
    EXPECT_EQ(model->session().databasePath(), (temp / "data" / "S" / "acc-1" / "tambri_db.sqlite").string());
    EXPECT_TRUE(exchange->revoked().empty());

    // The photos from before, now on the reopened core and reader.
    model->setMode(Mode::live);
    // Both photos were imported before the pairing, so two frames show that their rows came along
    // and that the live page reads the moved library.
    EXPECT_TRUE(turnUntil([&] { return model->live().frames().size() == 2; }));
}

TEST_F(Pairings, ALibraryThatCannotMoveRevokesTheClaimedDevice) {
    start(false, 1);
    // A plain file named S stops the folder S/acc-1 from being made. The claim has succeeded by
    // then, so the new device is already on the account and has to be taken off again.
    std::ofstream(temp / "data" / "S") << "in the way";  // no folder can be made for the server
    exchange->answer = {kStored, ""};
    model->pair(code());
    ASSERT_TRUE(turnUntil([&] { return settled(); }));
    EXPECT_EQ(failure(),
              "The code was accepted, but the library could not be moved. Get a new code from the website and try again.");
    // The revocation may be recorded after the pairing has settled, so it gets a wait of its own.
    ASSERT_TRUE(turnUntil([&] { return exchange->revoked().size() == 1; }));
    EXPECT_EQ(exchange->revoked()[0].first, kStored);
    // The revocation goes to the server the code was for, with the credentials just claimed,
    // although they were never stored.
    EXPECT_EQ(exchange->revoked()[0].second, Server::named("S")->apiUrl);
    EXPECT_TRUE(credentials.items().empty());
    EXPECT_EQ(model->account(), std::nullopt);
    EXPECT_TRUE(model->read().isOpen());
    EXPECT_EQ(photoCount(), 1);  // the local library, back in use
}

TEST_F(Pairings, AStoreThatCannotKeepCredentialsFailsBeforeAnyClaim) {
    start(false);
    credentials.setAnswering(false);
    exchange->answer = {kStored, ""};
    model->pair(code());
    // The store is checked before the exchange is asked, so the failure is there without turning
    // the event loop, and the code stays unused.
    EXPECT_EQ(failure(), "This computer has no keyring to keep the account's credentials, so it was not paired. "
                         "Unlock or start the desktop's keyring and try again.");
    EXPECT_TRUE(exchange->claims.empty());
}

TEST_F(Pairings, SigningOutRevokesWithTheOldCredentialsAndKeepsReading) {
    start(true);
    ASSERT_EQ(model->account(), "ana@example.com");
    // Taken as a copy before signing out, since the revocation is compared with the address that
    // was in use while paired.
    const std::string apiUrl = model->session().server()->apiUrl;
    model->signOut();
    ASSERT_TRUE(turnUntil([&] { return exchange->revoked().size() == 1; }));
    EXPECT_EQ(exchange->revoked()[0], std::make_pair(kStored, apiUrl));
    EXPECT_EQ(model->account(), std::nullopt);
    // Signing out removes the credentials but keeps the server's letter and an open library.
    EXPECT_EQ(model->serverLetter(), "S");
    EXPECT_EQ(model->pairing(), std::nullopt);
    EXPECT_TRUE(model->read().isOpen());
    EXPECT_TRUE(credentials.items().empty());
    EXPECT_EQ(model->startupError(), "");

    // The reopened core still reaches the model: a photo shot now shows on the live page.
    model->setMode(Mode::live);
    // Added photos go in through a camera, and the reopened core has to attach one first.
    ASSERT_TRUE(turnUntil([&] { return model->session().attachedCamera().has_value(); }));
    model->addPhotos(files("AFTER_", 1));
    EXPECT_TRUE(turnUntil([&] { return model->live().frames().size() == 1; }));

    // Signed out already: nothing to revoke. The model joins the revocations it started as it goes.
    model->signOut();
    // Destroying the model waits for its revocations, so the count below is final. Without this, a
    // second revocation could still be on its way when the count is checked.
    model.reset();
    EXPECT_EQ(exchange->revoked().size(), 1u);
}

// The store stopped answering, or locked, since the start: the token the core was given is revoked
// all the same, and this computer stays signed in until the keyring lets the item go.
TEST_F(Pairings, AStoreRefusingToForgetKeepsThisComputerSignedInAndRevokes) {
    // Lambdas without captures convert to plain function pointers, so each case carries its own
    // way to shut and open the store.
    const struct {
        const char* name;
        void (*shut)(MemoryCredentialStore&);
        void (*open)(MemoryCredentialStore&);
    } stores[] = {
        {"not answering", [](MemoryCredentialStore& s) { s.setAnswering(false); },
         [](MemoryCredentialStore& s) { s.setAnswering(true); }},
        {"locked", [](MemoryCredentialStore& s) { s.setLocked(true); }, [](MemoryCredentialStore& s) { s.setLocked(false); }},
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.name);
        // The old model goes first and joins its revocations; the fresh exchange then starts at
        // none, so a count of 1 holds in each round. start(true) puts back the credentials that
        // the round before removed.
        model.reset();
        exchange = std::make_shared<ScriptedExchange>();
        start(true);
        const std::string apiUrl = model->session().server()->apiUrl;
        // Shut after the start, so the model has already read the credentials and still holds the
        // token to revoke.
        store.shut(credentials);
        model->signOut();
        EXPECT_EQ(failure(), "The keyring would not remove this computer's credentials, so it is still signed in: "
                             "unlock the desktop's keyring and sign out again.");
        EXPECT_EQ(model->account(), "ana@example.com");
        EXPECT_TRUE(model->session().isPaired());
        // The device is revoked although its item could not be removed from the store.
        ASSERT_TRUE(turnUntil([&] { return exchange->revoked().size() == 1; }));
        EXPECT_EQ(exchange->revoked()[0], std::make_pair(kStored, apiUrl));

        // Open again, signing out goes through.
        store.open(credentials);
        model->signOut();
        EXPECT_EQ(model->account(), std::nullopt);
        EXPECT_EQ(model->pairing(), std::nullopt);
        EXPECT_TRUE(credentials.items().empty());
    }
}

// A keyring that cannot be read at start keeps the slot: the account's library, not signed in,
// said to be so; once readable, activating the window signs in.
TEST_F(Pairings, AKeyringShutAtStartKeepsThePairingUntilItOpens) {
    // Here one function works both ways: true shuts the store and false opens it again.
    const struct {
        const char* name;
        void (*shut)(MemoryCredentialStore&, bool);
        KeyringState state;
    } stores[] = {
        {"not answering", [](MemoryCredentialStore& s, bool shut) { s.setAnswering(!shut); }, KeyringState::unreachable},
        {"locked", [](MemoryCredentialStore& s, bool shut) { s.setLocked(shut); }, KeyringState::locked},
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.name);
        model.reset();
        // Shut before the start, unlike the test above, so the model never gets to read the
        // credentials.
        store.shut(credentials, true);
        // The capture spans the start and the second read, so a message repeated by
        // readKeyringAgain() would be caught too.
        testing::internal::CaptureStderr();
        start(true);
        EXPECT_EQ(model->keyring(), store.state);
        EXPECT_EQ(model->account(), std::nullopt);
        EXPECT_EQ(model->serverLetter(), "S");
        EXPECT_EQ(model->mode(), Mode::pair);
        EXPECT_FALSE(model->session().isPaired());
        // The library is found through the remembered "S/acc-1" and not through the credentials,
        // so the account's own database opens even though nobody is signed in.
        EXPECT_EQ(model->session().databasePath(), (temp / "data" / "S" / "acc-1" / "tambri_db.sqlite").string());
        EXPECT_EQ(model->session().website(), Server::named("S")->webUrl);
        model->readKeyringAgain();  // still shut: nothing changes, nothing more is said
        EXPECT_EQ(model->keyring(), store.state);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string line = std::string("tambri: the keyring is ") +
                                 (store.state == KeyringState::locked ? "locked" : "not answering");
        EXPECT_NE(said.find(line), std::string::npos) << said;
        // The first and the last occurrence are at the same place, so the line was written exactly
        // once.
        EXPECT_EQ(said.find(line), said.rfind(line)) << said;

        store.shut(credentials, false);
        model->readKeyringAgain();
        EXPECT_EQ(model->keyring(), KeyringState::open);
        EXPECT_EQ(model->account(), "ana@example.com");
        EXPECT_TRUE(model->session().isPaired());
        // The credentials laid out by start() outlast the shut keyring, and nothing was revoked on
        // the way.
        EXPECT_EQ(model->session().stored(), kStored);
        EXPECT_TRUE(model->read().isOpen());
        EXPECT_TRUE(exchange->revoked().empty());
    }
}

// Pairing again while the stored device's token can be read: that device is revoked before the
// code is claimed, so that it does not keep its place on the account.
TEST_F(Pairings, PairingAgainRevokesTheStoredDeviceFirst) {
    start(true);
    const std::string apiUrl = model->session().server()->apiUrl;
    // Same account, new token and device: the key stays "S/acc-1", so the new credentials take the
    // place of the old ones.
    const Pairing::Stored next{"token-2", "ana@example.com", "acc-1", "device-2"};
    exchange->answer = {next, ""};
    model->pair(code());
    ASSERT_TRUE(turnUntil([&] { return settled(); }));
    EXPECT_EQ(model->pairing(), std::nullopt);
    // One entry, for the one claim, and its value is 1: the old device's revocation was already
    // recorded when the claim came in.
    EXPECT_EQ(exchange->revokedAtClaims, std::vector<size_t>{1});
    EXPECT_EQ(exchange->revoked()[0], std::make_pair(kStored, apiUrl));
    EXPECT_EQ(credentials.items().at("S/acc-1"), next);
    EXPECT_TRUE(model->session().isPaired());

    // Signed out, there is nothing stored to revoke.
    model->signOut();
    // Waits for the second device's revocation before pairing again. Otherwise the count noted at
    // the next claim could be 1 or 2, depending on which came first.
    ASSERT_TRUE(turnUntil([&] { return exchange->revoked().size() == 2; }));
    model->pair(code());
    ASSERT_TRUE(turnUntil([&] { return settled(); }));
    // The second claim still sees 2, so pairing from the signed-out state added no revocation.
    EXPECT_EQ(exchange->revokedAtClaims, (std::vector<size_t>{1, 2}));
    model.reset();  // joins any revocation still under way
    EXPECT_EQ(exchange->revoked().size(), 2u);
}

TEST_F(Pairings, PhotosShotAfterAFolderChangeLandInIt) {
    start(false);
    const std::string before = model->photoFolder();
    QSignalSpy changed(model.get(), &AppModel::photoFolderChanged);
    // An empty path changes nothing. A folder that does not exist is refused with a message; the
    // old folder stays and no signal is sent.
    model->choosePhotoFolder({});  // the panel cancelled
    model->choosePhotoFolder(temp / "missing");
    EXPECT_EQ(model->photoFolder(), before);
    EXPECT_EQ(model->startupError(), "the chosen photo folder is not there");
    EXPECT_EQ(changed.count(), 0);

    fs::create_directories(temp / "Shoots");
    model->choosePhotoFolder(temp / "Shoots");
    EXPECT_EQ(model->photoFolder(), (temp / "Shoots").string());
    // A choice that succeeds also clears the message left by the refused one.
    EXPECT_EQ(model->startupError(), "");
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(turnUntil([&] { return model->session().attachedCamera().has_value(); }));
    model->addPhotos(files("IMG_", 1));
    ASSERT_TRUE(turnUntil([&] { return sql("SELECT path FROM renditions WHERE kind = 'original'") != ""; }));
    // rfind with position 0 can match at the very start alone, so a result of 0 means that the
    // path begins with the chosen folder.
    EXPECT_EQ(sql("SELECT path FROM renditions WHERE kind = 'original'").rfind((temp / "Shoots").string(), 0), 0u)
        << sql("SELECT path FROM renditions WHERE kind = 'original'");
}

TEST_F(Pairings, AddedPhotosWaitForACamera) {
    start(false);
    ASSERT_TRUE(turnUntil([&] { return model->session().attachedCamera().has_value(); }));
    // The camera has to be seen to go before photos are added, or they could be taken in at once
    // instead of waiting.
    test::pullOut();
    ASSERT_TRUE(turnUntil([&] { return !model->session().attachedCamera(); }));
    model->addPhotos(files("A", 3));
    model->refreshNow();
    EXPECT_EQ(model->pendingPhotos().size(), 3u);
    test::plugIn();
    ASSERT_TRUE(turnUntil([&] { return model->session().attachedCamera().has_value(); }));
    // Added as soon as the camera is back, when the first three may still be waiting; they must
    // not be overtaken.
    model->addPhotos(files("B", 2));
    ASSERT_TRUE(turnUntil([&] { return model->pendingPhotos().empty() && photoCount() == 5; }));
    // The inner query sorts by id before the names are joined, so the text shows the order in
    // which the photos entered the library.
    EXPECT_EQ(sql("SELECT group_concat(camera_filename, ' ') FROM (SELECT camera_filename FROM photos ORDER BY id)"),
              "A1.JPG A2.JPG A3.JPG B1.JPG B2.JPG");
}

// The file panel's filter, as a folder listing applies it: a camera's upper-case names count.
TEST(PhotoPanels, TheFilterMatchesExtensionsInAnyCase) {
    test::TempFolder folder;
    // Three names should match. The last one has .JPG in the middle and ends in .txt, so a pattern
    // that looks for the extension anywhere in the name would let it through.
    for (const char* name : {"IMG_0001.JPG", "img_0002.jpg", "IMG_0003.Jpeg", "notes.txt", "IMG_0004.JPG.txt"})
        std::ofstream(folder / name) << "x";
    const QStringList found = QDir(QString::fromStdString(folder.path().string()))
                                  .entryList(AppModel::photoPanelPatterns(), QDir::Files, QDir::Name);
    // Capitals sort before small letters in this listing, so IMG_0003 comes ahead of img_0002.
    EXPECT_EQ(found, (QStringList{"IMG_0001.JPG", "IMG_0003.Jpeg", "img_0002.jpg"}));
}

TEST(PhotoPanels, TheFileTypesKeepTheirOrder) {
    const std::vector<std::string> all = {"jpg", "jpeg", "cr3", "nef", "arw", "hif", "heif", "png"};
    const std::vector<std::string> offered = AppModel::photoExtensions();
    // The comparator ranks an extension by its place in `all`, not by the alphabet, so the offered
    // types may leave some out but are held to this order. One that is not in `all` ranks after
    // the rest and matches nothing, which fails the check.
    EXPECT_TRUE(std::includes(all.begin(), all.end(), offered.begin(), offered.end(),
                              [&](const std::string& a, const std::string& b) {
                                  return std::find(all.begin(), all.end(), a) < std::find(all.begin(), all.end(), b);
                              }));
    // These three have to be offered; the other types in `all` may be absent.
    for (const char* known : {"jpg", "jpeg", "png"})
        EXPECT_NE(std::find(offered.begin(), offered.end(), known), offered.end()) << known;
}

}  // namespace
}  // namespace tambri
