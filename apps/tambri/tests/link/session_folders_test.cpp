// Where the session puts the library and the photos, opening the real core with the virtual camera
// in temp folders: first run, the old flat layout, remembered slots with and without their folder
// or credentials, a remembered photo folder that is not there or not one (never made or replaced:
// the core says it), the shipped device profiles, and what the core is told.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/core_opening.h"
#include "link/session.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, because ofstream creates only the file itself. A file already
// there is overwritten, and an empty text still leaves a file of zero length. A failed write goes
// unreported here and shows only in a later check.
void touch(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A missing file reads as an empty string, the same as an empty one, so the cases compare against
// text that is not empty when a file must still be there.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SessionFolders : public testing::Test {
public:  // the cases' steps reach in
    fs::path data() const { return temp / "data"; }
    fs::path pictures() const { return temp / "Pictures" / "Tambri"; }
    // Only puts paths together and creates nothing: a case that needs one of these folders to
    // exist beforehand has to make it itself.
    Session::Places places() const { return {data(), pictures(), temp / "resources"}; }

    // Declared ahead of session, and so destroyed after it: the session is gone before the stores
    // it was built with and the folder its library lies in.
    test::TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    std::optional<Session> session;
};

TEST_F(SessionFolders, EachLayoutOpensTheLibraryItShould) {
    // The paired case reads the second and fourth of these back through account() and deviceId().
    const Pairing::Stored stored{"token-1", "ana@example.com", "acc-1", "device-1"};
    struct Case {
        const char* name;
        std::function<void(SessionFolders&)> prepare;
        // Decides more than the path: any value but "local" also means that library().held() must
        // be true.
        fs::path library;  // relative to the data folder
        fs::path photos;   // relative to the temp folder
        bool paired;
        // Runs while the session is still open, so it may look at the session as well as at the
        // disk. Null when the common checks of the loop are enough.
        std::function<void(SessionFolders&)> check;
    };
    const std::vector<Case> cases = {
        {"first run: the core makes the photo folder, never used before", [](SessionFolders&) {}, "local",
         "Pictures/Tambri", false, [](SessionFolders& t) { EXPECT_TRUE(fs::is_directory(t.pictures())); }},
        {"the old flat layout moves into local",
         [](SessionFolders& t) {
             // SQLite takes a file of zero length for an empty database, so the core can open this
             // one after the move.
             touch(t.data() / "tambri_db.sqlite", "");
             touch(t.data() / "tambri_log.txt", "old log");
         },
         "local", "Pictures/Tambri", false,
         [](SessionFolders& t) {
             EXPECT_FALSE(fs::exists(t.data() / "tambri_db.sqlite"));
             EXPECT_FALSE(fs::exists(t.data() / "tambri_log.txt"));
             // The old log's text is found under the previous name once the session is open, not
             // under the name it had in the flat layout.
             EXPECT_EQ(readText(t.data() / "local" / "tambri_log.previous.txt"), "old log");
         }},
        {"the old layout stays when local has a library",
         [](SessionFolders& t) {
             touch(t.data() / "tambri_db.sqlite", "");
             touch(t.data() / "tambri_log.txt", "old log");
             // This file alone sets the case apart from the one before it: with a database already
             // in local, the flat files must stay where they are.
             touch(t.data() / "local" / "tambri_db.sqlite", "");
         },
         "local", "Pictures/Tambri", false,
         [](SessionFolders& t) { EXPECT_EQ(readText(t.data() / "tambri_log.txt"), "old log"); }},
        {"a remembered slot whose folder was removed beside the local library",
         [&](SessionFolders& t) {
             t.defaults.setText("library", "S/acc-1");
             t.credentials.put("S/acc-1", stored);
             // With local there, the session falls back to it. Without it the same remembered slot
             // makes the open fail, as the test of the folder that is away shows.
             fs::create_directories(t.data() / "local");
         },
         "local", "Pictures/Tambri", false, [](SessionFolders& t) { EXPECT_FALSE(fs::exists(t.data() / "S")); }},
        {"a remembered slot that is not one",
         [](SessionFolders& t) {
             t.defaults.setText("library", "s/acc-1");
             // The folder exists, so only the form of the name, with its small s, can be what
             // turns the slot down.
             fs::create_directories(t.data() / "s" / "acc-1");
         },
         "local", "Pictures/Tambri", false, nullptr},
        {"a folder without credentials (signed out)",
         [](SessionFolders& t) {
             t.defaults.setText("library", "S/acc-1");
             // The folder alone is enough to open the account's library. What the missing
             // credentials change is the pairing: no server, an empty account and the website of
             // server P.
             fs::create_directories(t.data() / "S" / "acc-1");
         },
         "S/acc-1", "Pictures/Tambri", false, nullptr},
        {"a paired library",
         [&](SessionFolders& t) {
             // One string serves three times: as the remembered value, as the key of the
             // credentials and as the path below the data folder. Its part before the slash is the
             // server letter checked below.
             t.defaults.setText("library", "S/acc-1");
             fs::create_directories(t.data() / "S" / "acc-1");
             t.credentials.put("S/acc-1", stored);
         },
         "S/acc-1", "Pictures/Tambri", true,
         [](SessionFolders& t) {
             Session& s = *t.session;
             EXPECT_EQ(s.account(), "ana@example.com");
             EXPECT_EQ(s.deviceId(), "device-1");
             // Guards the dereference on the next line. In a lambda a failed ASSERT leaves only
             // the lambda, so the loop goes on to the next case.
             ASSERT_TRUE(s.server().has_value());
             EXPECT_EQ(s.server()->letter, "S");
             EXPECT_EQ(s.website(), s.server()->webUrl);
         }},
        {"credentials under a name that is no slot are forgotten",
         [&](SessionFolders& t) { t.credentials.put("not a slot", stored); }, "local", "Pictures/Tambri", false,
         [](SessionFolders& t) { EXPECT_TRUE(t.credentials.items().empty()); }},
        {"a remembered photo folder that is a file is the core's to judge, never replaced",
         [](SessionFolders& t) {
             touch(t.temp / "elsewhere.jpg");
             t.defaults.setText("photoDir", (t.temp / "elsewhere.jpg").string());
         },
         "local", "elsewhere.jpg", false,
         [](SessionFolders& t) {
             EXPECT_EQ(readText(t.temp / "elsewhere.jpg"), "x");
             EXPECT_FALSE(fs::exists(t.pictures()));
         }},
        {"a remembered photo folder the library used, not there, is never made, nor the default one",
         [](SessionFolders& t) {
             fs::create_directories(t.temp / "Shoots");
             t.defaults.setText("photoDir", (t.temp / "Shoots").string());
             // An earlier session has to open the library with Shoots first, so that the folder
             // counts as used. It is closed before the rename, and before the loop opens the same
             // library again.
             Session before(t.places(), t.defaults, t.credentials);
             ASSERT_TRUE(before.open(true, [] {}));
             before.close();
             fs::rename(t.temp / "Shoots", t.temp / "Shoots (old)");
         },
         "local", "Shoots", false,
         [](SessionFolders& t) {
             EXPECT_FALSE(fs::exists(t.temp / "Shoots"));
             EXPECT_FALSE(fs::exists(t.pictures()));
         }},
        {"a remembered photo folder",
         [](SessionFolders& t) {
             fs::create_directories(t.temp / "Shoots");
             t.defaults.setText("photoDir", (t.temp / "Shoots").string());
         },
         "local", "Shoots", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temp.path());
        fs::create_directories(temp.path());
        // Fresh stores as well as a fresh folder, or a slot or photo folder remembered by one case
        // would steer the next.
        defaults = MemoryDefaults();
        credentials = MemoryCredentialStore();
        // Must come before the session opens, since the open acts on the files and remembered
        // values laid out here.
        c.prepare(*this);
        session.emplace(places(), defaults, credentials);
        ASSERT_TRUE(session->open(true, [] {})) << session->lastError();
        // For "S/acc-1" this is data/S/acc-1/tambri_db.sqlite, for "local"
        // data/local/tambri_db.sqlite.
        EXPECT_EQ(session->databasePath(), (data() / c.library / "tambri_db.sqlite").string());
        EXPECT_TRUE(fs::exists(data() / c.library / "tambri_db.sqlite"));
        EXPECT_EQ(session->photoDir(), (temp / c.photos).string());
        EXPECT_EQ(session->isPaired(), c.paired);
        EXPECT_EQ(session->library().held(), c.library != "local");
        if (!c.paired) {
            EXPECT_EQ(session->server(), std::nullopt);
            EXPECT_EQ(session->website(), Server::named("P")->webUrl);
            EXPECT_EQ(session->account(), "");
        }
        if (c.check)
            c.check(*this);
        // Ends the session before the next round deletes the folder its library is in.
        session.reset();
    }
}

// The library of a remembered account whose folder is not there (its disk away) is said missing by
// name: neither an empty one made in its place nor the local one opened instead; it opens once back.
TEST_F(SessionFolders, ARememberedLibraryWhoseFolderIsAwayIsSaidMissingAndOpensOnceBack) {
    defaults.setText("library", "S/acc-1");
    // The data folder exists but holds no local, which is what keeps the session from falling
    // back.
    fs::create_directories(data());
    session.emplace(places(), defaults, credentials);
    EXPECT_FALSE(session->open(true, [] {}));
    EXPECT_EQ(session->lastError(),
              "the library folder " + (data() / "S" / "acc-1").string() + " is missing - connect its disk, then try again");
    EXPECT_FALSE(session->isOpen());
    // The failed open must leave no trace: no slot folder, no local library and no photo folder.
    EXPECT_FALSE(fs::exists(data() / "S"));
    EXPECT_FALSE(fs::exists(data() / "local"));
    EXPECT_FALSE(fs::exists(pictures()));

    // The same session object is opened again, so a failed open must not spoil it for a second
    // try.
    fs::create_directories(data() / "S" / "acc-1");
    ASSERT_TRUE(session->open(true, [] {})) << session->lastError();
    EXPECT_EQ(session->databasePath(), (data() / "S" / "acc-1" / "tambri_db.sqlite").string());
}

TEST_F(SessionFolders, WithoutPlacesNothingOpens) {
    // Only the data folder is missing; having a photo folder does not make up for it.
    Session nowhere(Session::Places{std::nullopt, pictures(), {}}, defaults, credentials);
    EXPECT_FALSE(nowhere.open(true, [] {}));
    EXPECT_EQ(nowhere.lastError(), "could not find a place to keep the library");
    EXPECT_FALSE(nowhere.isOpen());
}

TEST_F(SessionFolders, TheShippedProfilesAreUsedUnlessTheEnvironmentNamesOthers) {
    touch(temp / "resources" / "ptp" / "standard.toml", "");
    const char* before = std::getenv("QZ_PTP_DATA");
    // Copied at once, because setenv may invalidate what getenv returned. Afterwards the pointer
    // serves only to tell whether the variable was set at all.
    const std::string saved = before ? before : "";
    setenv("QZ_PTP_DATA", "/somewhere/else", 1);
    session.emplace(places(), defaults, credentials);
    ASSERT_TRUE(session->open(true, [] {}));
    EXPECT_STREQ(std::getenv("QZ_PTP_DATA"), "/somewhere/else");
    session->close();
    // With the variable gone, the next open has to set it itself, to the ptp folder under
    // resources.
    unsetenv("QZ_PTP_DATA");
    ASSERT_TRUE(session->open(true, [] {}));
    EXPECT_EQ(std::string(std::getenv("QZ_PTP_DATA")), (temp / "resources" / "ptp").string());
    session.reset();
    // The variable belongs to the whole process, so later tests would see a leftover. One that was
    // unset is removed again, not set to an empty text.
    if (before)
        setenv("QZ_PTP_DATA", saved.c_str(), 1);
    else
        unsetenv("QZ_PTP_DATA");
}

TEST(CoreOpeningRecord, SaysWhatTheCoreIsToldWithoutOpeningIt) {
    CoreOpening opening{"/data/local", "/photos", "Ana's laptop", "", "", "", false, nullptr, nullptr};
    QzOpenOptions options = openOptions(opening);
    EXPECT_STREQ(options.appName, "Tambri");
    EXPECT_STREQ(options.dataDir, "/data/local");
    EXPECT_STREQ(options.photoDir, "/photos");
    EXPECT_STREQ(options.deviceName, "Ana's laptop");
    EXPECT_EQ(options.transportFlags, 4u);  // the USB cameras
    EXPECT_EQ(options.syncLevel, 2);
    // The empty strings of the opening arrive as null pointers, not as empty texts.
    EXPECT_EQ(options.token, nullptr);
    EXPECT_EQ(options.serverLetter, nullptr);
    EXPECT_EQ(options.accountId, nullptr);
    EXPECT_EQ(options.logCallback, nullptr);
    EXPECT_EQ(options.nodeUuid, nullptr);
    EXPECT_EQ(options.serverUrl, nullptr);

    opening.virtualCamera = true;
    opening.token = "t";
    opening.serverLetter = "S";
    opening.accountId = "acc-1";
    options = openOptions(opening);
    // The virtual camera takes the place of the USB cameras and is not added to them: both flags
    // together would give 6.
    EXPECT_EQ(options.transportFlags, 2u);
    EXPECT_STREQ(options.token, "t");
    EXPECT_STREQ(options.serverLetter, "S");
    EXPECT_STREQ(options.accountId, "acc-1");
}

TEST(DeviceName, IsThePrettyHostNameElseTheHostName) {
    test::TempFolder temp;
    const fs::path info = temp / "machine-info";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read. In the file the value stands in double quotes with backslashes before the inner
    // quotes; the expected name has lost both.
    std::ofstream(info) << "ICON_NAME=computer-laptop\nPRETTY_HOSTNAME=\"Ana\\'s \\\"studio\\\" laptop\"\n";
    EXPECT_EQ(deviceName(info), "Ana's \"studio\" laptop");
    char host[256] = {};
    // One byte less than the buffer keeps the last zero in place, as gethostname need not end a
    // name it cuts short.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(deviceName(temp / "missing"), host[0] ? std::string(host) : "Linux");
    EXPECT_NE(deviceName(temp / "missing"), "Mac");
}

}  // namespace
}  // namespace tambri
