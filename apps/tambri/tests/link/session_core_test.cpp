// The session over the real core with the virtual camera, in temp folders: the attached camera and
// its row, an injected photo kept in the photo folder, a tracked capture, completions read from the
// events, folder reports forgotten with their core, and pairing, which moves the local library into
// the account's folder and reopens the core on the same photos, still telling the application of
// every change.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "link/session.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "support/event_messages.h"
#include "support/held_library.h"
#include "support/jpeg_files.h"
#include "support/library_reads.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps the status of every completion it sees, then lets the session do its part.
class RecordingSession : public Session {
public:
    using Session::Session;
    ~RecordingSession() override { close(); }  // before this part goes: no event may reach it

    void handleEvent(const uint8_t* bytes, size_t size) override {
        flatbuffers::Verifier verifier(bytes, size);
        if (verifier.VerifyBuffer<qz::Event>(nullptr)) {
            const qz::Event* event = flatbuffers::GetRoot<qz::Event>(bytes);
            if (event->kind() == qz::EventKind::CompletedRequest) {
                std::lock_guard lock(m_statusLock);
                m_statuses[event->request()] = event->status();
            }
        }
        Session::handleEvent(bytes, size);
    }
    std::optional<qz::Status> statusOf(uint64_t request) const {
        std::lock_guard lock(m_statusLock);
        const auto found = m_statuses.find(request);
        return found == m_statuses.end() ? std::nullopt : std::optional(found->second);
    }

private:
    mutable std::mutex m_statusLock;
    std::map<uint64_t, qz::Status> m_statuses;
};

using test::firstText;
using test::pumpUntil;

class SessionCore : public testing::Test {
protected:
    SessionCore() : session(Session::Places{temp / "data", temp / "Pictures", {}}, defaults, credentials) {
        session.setClock([this] { return now; });
    }
    bool openSession() {
        return session.open(true, [this] { ++changes; });
    }
    std::string photoCount() const { return firstText(session.databasePath(), "SELECT COUNT(*) FROM photos"); }
    // Injects a new JPEG into the attached virtual camera and waits for its original to be kept.
    void shoot(const std::string& name) {
        const std::optional<Session::AttachedCamera> camera = session.attachedCamera();
        ASSERT_TRUE(camera.has_value());
        const fs::path file = temp / "shots" / name;
        ASSERT_TRUE(test::writeJpeg(file));
        const std::string before = photoCount();
        ASSERT_NE(tambriInjectPhoto(camera->device, file.c_str()), 0u);
        ASSERT_TRUE(pumpUntil([&] {
            return firstText(session.databasePath(), "SELECT COUNT(*) FROM renditions WHERE kind = 'original'") ==
                   std::to_string(std::stoi(before) + 1);
        }));
    }

    test::TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    std::atomic<int> changes{0};
    Session::Clock::time_point now = Session::Clock::time_point() + 1h;
    RecordingSession session;
};

TEST_F(SessionCore, TheVirtualCameraShootsAndRequestsComplete) {
    ASSERT_TRUE(openSession()) << session.lastError();
    ASSERT_TRUE(pumpUntil([&] { return session.attachedCamera().has_value(); }));
    const Session::AttachedCamera camera = *session.attachedCamera();
    EXPECT_EQ(camera.device, 1u);
    EXPECT_EQ(std::to_string(camera.rowid),
              firstText(session.databasePath(), "SELECT id FROM cameras ORDER BY id LIMIT 1"));

    ASSERT_EQ(Commands::openSession("Studio", {"portrait"}) != 0, true);
    shoot("IMG_0001.JPG");
    const std::string kept = firstText(session.databasePath(), "SELECT path FROM renditions WHERE kind = 'original'");
    EXPECT_EQ(fs::path(kept).parent_path().parent_path(), fs::path(session.photoDir()));
    EXPECT_TRUE(fs::exists(kept));

    // The virtual camera has no shutter: the capture is answered (unsupported) at once.
    const uint64_t capture = tambriCapture(camera.device);
    ASSERT_NE(capture, 0u);
    session.track(capture, CameraDoing::takingPhoto);
    EXPECT_EQ(session.cameraDoing(now), CameraDoing::takingPhoto);
    ASSERT_TRUE(pumpUntil([&] { return session.statusOf(capture).has_value(); }));
    EXPECT_EQ(session.cameraDoing(now + 1499ms), CameraDoing::takingPhoto);
    EXPECT_EQ(session.cameraDoing(now + 1500ms), std::nullopt);

    const std::string photo = firstText(session.databasePath(), "SELECT uuid FROM photos");
    const uint64_t three = tambriSetRating(photo.c_str(), 3);
    const uint64_t six = tambriSetRating(photo.c_str(), 6);
    session.waitFor(three);
    ASSERT_TRUE(pumpUntil([&] { return session.statusOf(three) && session.statusOf(six); }));
    EXPECT_FALSE(session.isAwaited(three));
    EXPECT_EQ(session.statusOf(three), qz::Status::Ok);
    EXPECT_EQ(session.statusOf(six), qz::Status::Failed);
    EXPECT_EQ(firstText(session.databasePath(), "SELECT rating FROM ratings"), "3");
    EXPECT_GT(changes.load(), 0);

    session.close();
    EXPECT_EQ(tambriSetRating(photo.c_str(), 2), 0u);
    EXPECT_EQ(session.attachedCamera(), std::nullopt);
}

// What a core said of its folders goes with it: the next one reports them afresh.
TEST_F(SessionCore, FolderReportsGoWithTheCoreThatMadeThem) {
    ASSERT_TRUE(openSession()) << session.lastError();
    for (const test::Message& report : {test::photoFolder(0, "/p", qz::FolderProblem::Full, 1, 0),
                                        test::dataFolder("/d", qz::FolderProblem::ReadOnly, 1)})
        Session::eventCallback(&session, report.data(), report.size());
    ASSERT_TRUE(session.photoFolder().has_value());
    ASSERT_TRUE(session.dataFolder().has_value());
    ASSERT_TRUE(session.restart()) << session.lastError();
    EXPECT_EQ(session.photoFolder(), std::nullopt);
    EXPECT_EQ(session.dataFolder(), std::nullopt);
}

TEST_F(SessionCore, PairingMovesTheLocalLibraryAndKeepsTellingTheApplication) {
    ASSERT_TRUE(openSession());
    ASSERT_TRUE(pumpUntil([&] { return session.attachedCamera().has_value(); }));
    shoot("IMG_0001.JPG");
    const Pairing::Stored stored{"token-1", "ana@example.com", "acc-1", "device-1"};

    ASSERT_TRUE(session.pair("S", stored)) << session.lastError();
    EXPECT_EQ(session.databasePath(), (temp / "data" / "S" / "acc-1" / "tambri_db.sqlite").string());
    EXPECT_FALSE(fs::exists(temp / "data" / "local"));
    EXPECT_EQ(defaults.text("library"), "S/acc-1");
    EXPECT_TRUE(session.isPaired());
    EXPECT_EQ(session.account(), "ana@example.com");
    EXPECT_EQ(photoCount(), "1");
    // The reopened core still reaches the application: its camera attaches again.
    const int before = changes.load();
    ASSERT_TRUE(pumpUntil([&] { return session.attachedCamera().has_value() && changes.load() > before; }));
    shoot("IMG_0002.JPG");
    EXPECT_EQ(photoCount(), "2");
}

TEST_F(SessionCore, ALibraryThatCannotMoveStaysLocalWithoutTheCredentials) {
    ASSERT_TRUE(openSession());
    std::ofstream(temp / "data" / "S") << "a file where the server's folder would go";
    const Pairing::Stored stored{"token-1", "ana@example.com", "acc-1", "device-1"};
    EXPECT_FALSE(session.pair("S", stored));
    EXPECT_EQ(session.lastError(), "the library could not be moved");
    EXPECT_TRUE(session.isOpen());
    EXPECT_EQ(session.databasePath(), (temp / "data" / "local" / "tambri_db.sqlite").string());
    EXPECT_TRUE(credentials.items().empty());
    EXPECT_FALSE(defaults.has("library"));
    const int before = changes.load();
    ASSERT_TRUE(pumpUntil([&] { return changes.load() > before; }));  // the callback came along
}

// The account id comes from the server and names folders: only a valid slot is taken.
TEST_F(SessionCore, AnAccountIdThatIsNoSlotIsRefusedBeforeAnythingIsStored) {
    ASSERT_TRUE(openSession());
    for (const char* account : {"", "../../elsewhere", "a/b", "x y"}) {
        SCOPED_TRACE(account);
        EXPECT_FALSE(session.pair("S", Pairing::Stored{"token-1", "ana@example.com", account, "device-1"}));
        EXPECT_EQ(session.lastError(), "the keyring would not store the token");
    }
    EXPECT_FALSE(session.pair("s", Pairing::Stored{"token-1", "", "acc-1", "device-1"}));
    EXPECT_TRUE(credentials.items().empty());
    EXPECT_TRUE(session.isOpen());
    EXPECT_FALSE(fs::exists(temp / "elsewhere"));
}

TEST_F(SessionCore, ANewPhotoFolderIsTakenByTheOpenCoreWithTheCameraStaying) {
    ASSERT_TRUE(openSession());
    ASSERT_TRUE(pumpUntil([&] { return session.attachedCamera().has_value(); }));
    const Session::AttachedCamera camera = *session.attachedCamera();
    EXPECT_FALSE(session.setPhotoDir(temp / "missing"));
    fs::create_directories(temp / "Shoots");
    ASSERT_TRUE(session.setPhotoDir(temp / "Shoots"));
    EXPECT_EQ(session.photoDir(), (temp / "Shoots").string());
    EXPECT_EQ(defaults.text("photoDir"), (temp / "Shoots").string());
    EXPECT_TRUE(session.isOpen());
    EXPECT_EQ(session.attachedCamera(), camera) << "the camera was not closed for the change";
    shoot("IMG_0003.JPG");
    const std::string kept = firstText(session.databasePath(), "SELECT path FROM renditions WHERE kind = 'original'");
    EXPECT_EQ(fs::path(kept).parent_path().parent_path(), temp / "Shoots");
}

// Why the core would not open, in the session's words: another program on the library is named as
// such, with what to do; any other refusal stays the general sentence.
TEST_F(SessionCore, ALibraryOpenInAnotherProgramIsSaidSoAndOpensOnceLetGo) {
    {
        test::HeldLibrary other(temp / "data" / "local");
        ASSERT_TRUE(other.held());
        EXPECT_FALSE(openSession());
        EXPECT_FALSE(session.isOpen());
        EXPECT_EQ(session.lastError(),
                  "the library is open in another program - quit the other Tambri, then try again");
    }
    ASSERT_TRUE(openSession()) << session.lastError();
    EXPECT_EQ(session.lastError(), "");
    session.close();

    // A database the core cannot open is not another program.
    fs::remove(temp / "data" / "local" / "tambri_db.sqlite");
    fs::create_directories(temp / "data" / "local" / "tambri_db.sqlite");
    EXPECT_FALSE(openSession());
    EXPECT_EQ(session.lastError(), "the core would not start");
}

}  // namespace
}  // namespace tambri
