// What the host hears when a folder cannot take a file, through qzlib.h: the data folder and the
// photo folder each lie on a tmpfs of the test's own (in a user and mount namespace; the test
// re-runs itself there), to be filled or made read-only under the running core. Every request the
// trouble keeps from being done completes Failed naming the folder and its problem (a display ask
// within its patience), or, asked for a display copy that a full or read-only photo folder keeps
// out, waits without completing; the host hears the folder's state where it happened
// and again once it takes files, no row stands for a file that is not there, and once there is
// room the same request is done, the waiting one without being asked again. A photo folder renamed
// away, or whose disk is unplugged from its mount point, is missing: nothing is written where it
// was, and it is taken up again once back. No file is deleted while a row names it. (Pulled
// originals are shown in the sync tests, whose rig holds the account server.) A tethered frame the
// trouble keeps out waits on the camera, the folder that kept it out said, never the other one, and
// is kept once there is room; so is a thumbnail the library has no row for, without another opening.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/file_import_fixture.h"
#include "support/photo_disk.h"
#include "support/requests.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDisksVariable = "QZ_TEST_FOLDER_TROUBLE";
// How long a display ask is willing to wait for its copy: it is answered within it.
constexpr uint32_t kDisplayPatienceSeconds = 5;

// A card-reader import is a folder import of a source listed as a card.
enum class Work { Listing, Import, CardReaderImport, Rating, DisplayAsk, Tag, Session, DeleteFiles, Forget };
// The photo folder gone: renamed away (its path no longer there), or its disk unplugged, leaving a
// bare mount point that would take files.
enum class Trouble { DataFull, PhotoFull, PhotoReadOnly, PhotoGone, PhotoUnplugged };

struct Case {
    const char* name;
    Work work;
    Trouble trouble;
    // What the request completes with while the trouble lasts, and the folder it names.
    Status status;
    FolderProblem problem;
    bool namesDataFolder;
    // The import objects' states and failures after an import the trouble kept out.
    const char* objects = "";
    // A standing ask: it does not complete while the trouble lasts, and is done once there is room.
    bool waits = false;
};

constexpr Case kCases[] = {
    {"ListingDataFull", Work::Listing, Trouble::DataFull, Status::Failed, FolderProblem::Full, true},
    {"ListingPhotoFull", Work::Listing, Trouble::PhotoFull, Status::Ok, FolderProblem::None, false},
    {"ListingPhotoReadOnly", Work::Listing, Trouble::PhotoReadOnly, Status::Ok, FolderProblem::None, false},
    {"ImportDataFull", Work::Import, Trouble::DataFull, Status::Failed, FolderProblem::Full, true, "new:"},
    {"ImportPhotoFull", Work::Import, Trouble::PhotoFull, Status::Failed, FolderProblem::Full, false,
     "failed:folder-full"},
    {"ImportPhotoReadOnly", Work::Import, Trouble::PhotoReadOnly, Status::Failed, FolderProblem::ReadOnly, false,
     "failed:folder-read-only"},
    {"RatingDataFull", Work::Rating, Trouble::DataFull, Status::Failed, FolderProblem::Full, true},
    {"RatingPhotoFull", Work::Rating, Trouble::PhotoFull, Status::Ok, FolderProblem::None, false},
    {"RatingPhotoReadOnly", Work::Rating, Trouble::PhotoReadOnly, Status::Ok, FolderProblem::None, false},
    {"DisplayAskDataFull", Work::DisplayAsk, Trouble::DataFull, Status::Failed, FolderProblem::Full, true},
    {"DisplayAskPhotoFull", Work::DisplayAsk, Trouble::PhotoFull, Status::Ok, FolderProblem::Full, false, "", true},
    {"DisplayAskPhotoReadOnly", Work::DisplayAsk, Trouble::PhotoReadOnly, Status::Ok, FolderProblem::ReadOnly, false,
     "", true},
    {"TagDataFull", Work::Tag, Trouble::DataFull, Status::Failed, FolderProblem::Full, true},
    {"SessionDataFull", Work::Session, Trouble::DataFull, Status::Failed, FolderProblem::Full, true},
    // The rows that name the files go first, or nothing goes: no file is deleted while a row names it.
    {"DeleteFilesDataFull", Work::DeleteFiles, Trouble::DataFull, Status::Failed, FolderProblem::Full, true},
    {"DeleteFilesPhotoReadOnly", Work::DeleteFiles, Trouble::PhotoReadOnly, Status::Failed, FolderProblem::ReadOnly,
     false},
    // A file on a disk that is away cannot be removed, though removing its path reads as done.
    {"DeleteFilesPhotoGone", Work::DeleteFiles, Trouble::PhotoGone, Status::Failed, FolderProblem::Missing, false},
    {"DeleteFilesPhotoUnplugged", Work::DeleteFiles, Trouble::PhotoUnplugged, Status::Failed, FolderProblem::Missing,
     false},
    {"ForgetDataFull", Work::Forget, Trouble::DataFull, Status::Failed, FolderProblem::Full, true},
    {"ImportPhotoGone", Work::Import, Trouble::PhotoGone, Status::Failed, FolderProblem::Missing, false,
     "failed:folder-missing"},
    {"ImportPhotoUnplugged", Work::Import, Trouble::PhotoUnplugged, Status::Failed, FolderProblem::Missing, false,
     "failed:folder-missing"},
    // A folder gone may not be back within the asker's patience: the ask is answered now, naming it.
    {"DisplayAskPhotoGone", Work::DisplayAsk, Trouble::PhotoGone, Status::Failed, FolderProblem::Missing, false},
    {"DisplayAskPhotoUnplugged", Work::DisplayAsk, Trouble::PhotoUnplugged, Status::Failed, FolderProblem::Missing,
     false},
    {"CardReaderImportDataFull", Work::CardReaderImport, Trouble::DataFull, Status::Failed, FolderProblem::Full, true,
     "new:"},
    {"CardReaderImportPhotoReadOnly", Work::CardReaderImport, Trouble::PhotoReadOnly, Status::Failed,
     FolderProblem::ReadOnly, false, "failed:folder-read-only"},
    {"CardReaderImportPhotoUnplugged", Work::CardReaderImport, Trouble::PhotoUnplugged, Status::Failed,
     FolderProblem::Missing, false, "failed:folder-missing"},
};

// Every file row of the library, with the row's own id: a row put back has another.
constexpr const char* kEveryFileRowWithItsId = "SELECT rowid, photo_uuid, kind, path FROM renditions ORDER BY rowid";

// The application's query of that name, as the window reads it.
std::string transfersPageQuery(const std::string& name) {
    std::ifstream file(QZ_APP_QUERIES);
    std::stringstream all;
    all << file.rdbuf();
    const std::string text = all.str();
    const std::string head = "-- name: " + name + "\n";
    const size_t begin = text.find(head);
    if (begin == std::string::npos)
        return "-";
    const size_t end = text.find("-- name: ", begin + head.size());
    return text.substr(begin + head.size(), end == std::string::npos ? std::string::npos : end - begin - head.size());
}

class FolderTrouble : public FileImportTest, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        if (!m_photoDisk.inChild())
            return;  // the parent only runs the child
        ASSERT_TRUE(m_dataDisk.mount(dir / "Library"));
        ASSERT_TRUE(m_photoDisk.mount(dir / "Photos"));
        open(dir / "Photos", dir / "Library");
        copyFixture("nikon.jpg", source() / "DSC_0001.JPG");
        copyFixture("canon.jpg", source() / "IMG_0002.JPG");
    }
    void TearDown() override {
        if (m_photoDisk.inChild())
            FileImportTest::TearDown();
    }

    fs::path source() const { return dir / "Shoot"; }

    // Sends the request and waits for its one completion.

    // What the work asks for, at each try.
    std::vector<uint8_t> ask(Work work) {
        switch (work) {
        case Work::Listing: {
            ScanFilesT scanFiles;
            scanFiles.source = source().string();
            return requestMessage(scanFiles);
        }
        case Work::Import:
        case Work::CardReaderImport: {
            ImportFilesT files;
            files.source = source().string();
            return requestMessage(files);
        }
        case Work::DisplayAsk: {
            RequestDisplayT display;
            display.uuid = texts("SELECT uuid FROM photos ORDER BY camera_filename LIMIT 1");
            display.patience = kDisplayPatienceSeconds;
            return requestMessage(display);
        }
        case Work::Rating: {
            SetRatingT rating;
            rating.uuid = texts("SELECT uuid FROM photos ORDER BY camera_filename LIMIT 1");
            rating.rating = static_cast<uint8_t>(++m_ratings % 5 + 1);
            return requestMessage(rating);
        }
        case Work::Tag: {
            AddTagT tag;
            tag.target = TagOn::Photo;
            tag.target_uuid = texts("SELECT uuid FROM photos ORDER BY camera_filename LIMIT 1");
            tag.tag = "kept";
            return requestMessage(tag);
        }
        case Work::Session: {
            OpenSessionT session;
            session.name = "Studio";
            return requestMessage(session);
        }
        case Work::DeleteFiles: {
            DeletePhotoFilesT files;
            files.uuid = texts("SELECT uuid FROM photos ORDER BY camera_filename LIMIT 1");
            return requestMessage(files);
        }
        case Work::Forget: {
            ForgetFileSourceT forget;
            forget.source = source().string();
            return requestMessage(forget);
        }
        }
        return {};
    }

    // What the work needs before the trouble: a listing to import from, a photo to rate.
    void prepare(Work work) {
        if (work == Work::Listing)
            return;
        ASSERT_EQ(scan(source(), work == Work::CardReaderImport), "done");
        if (work != Work::Import && work != Work::CardReaderImport && work != Work::Forget) {
            ImportFilesT one;
            one.source = source().string();
            one.keys = {"DSC_0001.JPG"};
            ASSERT_EQ(request(requestMessage(one)), Status::Ok);
            // Its thumbnail is made before the trouble comes, which would keep it out too.
            ASSERT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", "1"));
        }
    }

    // Whether the work shows in the library.
    bool done(Work work) const {
        switch (work) {
        case Work::Listing:
            return texts("SELECT state || ' ' || objects FROM import_sources") == "done 2";
        case Work::Import:
            return texts("SELECT COUNT(*) FROM import_objects WHERE state = 'imported'") == "2";
        case Work::CardReaderImport:
            return texts("SELECT kind || ' ' || COUNT(*) FROM import_objects JOIN import_sources USING (source)"
                         " WHERE import_objects.state = 'imported'") == "card 2";
        case Work::Rating:
            return texts("SELECT COUNT(*) FROM ratings") != "0";
        case Work::DisplayAsk:
            return texts("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'") == "1";
        case Work::Tag:
            return texts("SELECT COUNT(*) FROM tags WHERE tag = 'kept'") == "1";
        case Work::Session:
            return texts("SELECT COUNT(*) FROM capture_sessions WHERE name = 'Studio'") == "1";
        case Work::DeleteFiles:
            return texts("SELECT COUNT(*) FROM renditions") == "0" && !filesLie();
        case Work::Forget:
            return texts("SELECT COUNT(*) FROM import_sources") == "0";
        }
        return false;
    }

    // Whether a display copy lies in the photo folder.
    bool displayCopyLies() const {
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(photoFolder, error); !error && entry != fs::end(entry);
             entry.increment(error))
            if (entry->path().filename().string().ends_with("-display.jpg"))
                return true;
        return false;
    }

    // Whether any file of a photo lies in the photo folder.
    bool filesLie() const {
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(photoFolder, error); !error && entry != fs::end(entry);
             entry.increment(error))
            if (entry->path().filename().string().starts_with("TB_"))
                return true;
        return false;
    }

    void cause(Trouble trouble) {
        switch (trouble) {
        case Trouble::DataFull:
            return m_dataDisk.fill();
        case Trouble::PhotoFull:
            return m_photoDisk.fill();
        case Trouble::PhotoReadOnly:
            ASSERT_TRUE(m_photoDisk.setReadOnly(true));
            return;
        case Trouble::PhotoGone:
        case Trouble::PhotoUnplugged:
            fs::create_directories(away());
            ASSERT_EQ(::mount(photoFolder.c_str(), away().c_str(), nullptr, MS_MOVE, nullptr), 0) << std::strerror(errno);
            if (trouble == Trouble::PhotoGone)
                fs::remove(photoFolder);
            return;
        }
    }
    void mend(Trouble trouble) {
        switch (trouble) {
        case Trouble::DataFull:
            return m_dataDisk.empty();
        case Trouble::PhotoFull:
            return m_photoDisk.empty();
        case Trouble::PhotoReadOnly:
            ASSERT_TRUE(m_photoDisk.setReadOnly(false));
            return;
        case Trouble::PhotoGone:
        case Trouble::PhotoUnplugged:
            // Nothing was written where the folder was meanwhile.
            EXPECT_TRUE(!fs::exists(photoFolder) || fs::is_empty(photoFolder));
            fs::create_directories(photoFolder);
            ASSERT_EQ(::mount(away().c_str(), photoFolder.c_str(), nullptr, MS_MOVE, nullptr), 0) << std::strerror(errno);
            return;
        }
    }
    fs::path away() const { return dir / "Away"; }

    // The folder events among the events, as (kind, problem, folder), from the `from`th on.
    static std::vector<std::tuple<EventKind, FolderProblem, std::string>> folderEvents(
        const std::vector<RecordedEvent>& events, size_t from) {
        std::vector<std::tuple<EventKind, FolderProblem, std::string>> seen;
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].kind == EventKind::PhotoFolder || events[i].kind == EventKind::DataFolder)
                seen.emplace_back(events[i].kind, events[i].problem, events[i].text);
        return seen;
    }

    // Every rendition row names a file that is there, and every live photo has its original (but
    // one whose files were deleted, as asked).
    void expectNoRowWithoutItsFile(bool filesDeleted = false) const {
        for (const std::string& path : split(texts("SELECT path FROM renditions")))
            EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(texts("SELECT COUNT(*) FROM photos p WHERE NOT EXISTS (SELECT 1 FROM renditions r"
                        " WHERE r.photo_uuid = p.uuid AND r.kind = 'original')"),
                  filesDeleted ? "1" : "0");
        EXPECT_EQ(texts("PRAGMA integrity_check"), "ok");
    }

    PhotoDisk m_dataDisk{kDisksVariable, "24m"};
    PhotoDisk m_photoDisk{kDisksVariable, "4m"};
    int m_ratings = 0;
};

TEST_P(FolderTrouble, TheRequestSaysWhyTheHostHearsItWhereItHappenedAndTheWorkIsDoneOnceThereIsRoom) {
    if (!m_photoDisk.inChild())
        return m_photoDisk.runTestInChild(dir / "child.txt");
    const Case& c = GetParam();
    // Folders with room for the next files are not said at open, though they have less room than
    // tethering keeps for its frames.
    EXPECT_TRUE(folderEvents(recorder.events(), 0).empty());
    ASSERT_NO_FATAL_FAILURE(prepare(c.work));
    const std::string filesBefore = texts(kEveryFileRowWithItsId);
    const std::string transfersBefore = texts(transfersPageQuery("transfer_states"));
    const std::string activityBefore = texts(transfersPageQuery("activity_status"));
    const size_t before = recorder.events().size();
    ASSERT_NO_FATAL_FAILURE(cause(c.trouble));

    const fs::path troubled = c.namesDataFolder ? dataFolder : photoFolder;
    const EventKind kind = c.namesDataFolder ? EventKind::DataFolder : EventKind::PhotoFolder;
    using Said = std::vector<std::tuple<EventKind, FolderProblem, std::string>>;
    const Said troubleSaid = c.problem == FolderProblem::None ? Said{} : Said{{kind, c.problem, troubled.string()}};
    uint64_t waiting = 0;
    if (c.waits) {
        // The ask is kept: the host hears why it waits, and it does not complete meanwhile.
        const std::vector<uint8_t> message = ask(c.work);
        waiting = qzSendRequest(message.data(), message.size());
        ASSERT_NE(waiting, 0u);
        EXPECT_TRUE(recorder.waitFor([&](const auto& events) { return folderEvents(events, before) == troubleSaid; }))
            << testing::PrintToString(folderEvents(recorder.events(), before));
        EXPECT_TRUE(recorder.completionsOf(waiting).empty());
    } else {
        const auto asked = std::chrono::steady_clock::now();
        const RecordedEvent failed = complete(ask(c.work));
        if (c.work == Work::DisplayAsk) {
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(kDisplayPatienceSeconds));
        }
        EXPECT_EQ(failed.status, c.status);
        EXPECT_EQ(failed.problem, c.problem);
        EXPECT_EQ(failed.text, c.problem == FolderProblem::None ? "" : troubled.string());
        // The host hears the folder's state once, where the trouble was met (a photo folder gone is
        // said by the watch as well, whichever comes first); trouble the work never met is not said.
        EXPECT_TRUE(recorder.waitFor([&](const auto& events) { return folderEvents(events, before) == troubleSaid; }))
            << testing::PrintToString(folderEvents(recorder.events(), before));
    }
    if (c.status != Status::Ok || c.waits) {
        EXPECT_FALSE(done(c.work));
    }
    if (c.work == Work::DeleteFiles) {
        // A refused removal writes nothing: the photo's rows as they were (the same rows, not
        // rows put back), no want, no release, and the Transfers page as it was.
        EXPECT_EQ(texts(kEveryFileRowWithItsId), filesBefore);
        EXPECT_EQ(texts("SELECT COUNT(*) FROM pull_wanted"), "0");
        // Not even for a moment: the Transfers page never heard of a want.
        for (size_t i = before; i < recorder.events().size(); ++i)
            EXPECT_NE(recorder.events()[i].table, TableId::PullWanted) << "a want was written";
        EXPECT_EQ(texts("SELECT COUNT(*) FROM rendition_releases"), "0");
        EXPECT_EQ(texts(transfersPageQuery("transfer_states")), transfersBefore);
        EXPECT_EQ(texts(transfersPageQuery("activity_status")), activityBefore);
    }
    if (c.work == Work::Import || c.work == Work::CardReaderImport) {
        EXPECT_EQ(texts("SELECT DISTINCT state || ':' || failure FROM import_objects"), c.objects);
    }
    if (c.work == Work::DisplayAsk && !c.waits) {
        // A copy the library would not record went before the ask completed: none lies without its row.
        EXPECT_FALSE(displayCopyLies());
    }
    ASSERT_NO_FATAL_FAILURE(mend(c.trouble));
    expectNoRowWithoutItsFile();

    // Once the folder takes files again the host hears so within seconds, and the work is done: a
    // standing ask by itself, any other when asked again.
    if (c.problem != FolderProblem::None) {
        Said expected = troubleSaid;
        expected.emplace_back(kind, FolderProblem::None, troubled.string());
        EXPECT_TRUE(recorder.waitFor([&](const auto& events) { return folderEvents(events, before) == expected; },
                                     std::chrono::seconds(10)))
            << testing::PrintToString(folderEvents(recorder.events(), before));
    }
    if (c.waits) {
        ASSERT_TRUE(recorder.waitForCompletion(waiting, std::chrono::seconds(10)));
        EXPECT_EQ(recorder.completionsOf(waiting).front().status, Status::Ok);
    } else {
        EXPECT_EQ(complete(ask(c.work)).status, Status::Ok);
    }
    EXPECT_TRUE(done(c.work));
    expectNoRowWithoutItsFile(c.work == Work::DeleteFiles);
}

INSTANTIATE_TEST_SUITE_P(Each, FolderTrouble, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A display ask that a full or read-only photo folder keeps waiting is answered, failed naming the
// folder, once the folder's disk is unplugged meanwhile: within its patience, not once it is back.
class WaitingAskTrouble : public FolderTrouble {};

TEST_P(WaitingAskTrouble, AnAskWaitingForRoomIsAnsweredNamingTheFolderOnceItsDiskIsUnplugged) {
    if (!m_photoDisk.inChild())
        return m_photoDisk.runTestInChild(dir / "child.txt");
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare(c.work));
    const std::string filesBefore = texts(kEveryFileRowWithItsId);
    const std::string transfersBefore = texts(transfersPageQuery("transfer_states"));
    const std::string activityBefore = texts(transfersPageQuery("activity_status"));
    const size_t before = recorder.events().size();
    ASSERT_NO_FATAL_FAILURE(cause(c.trouble));
    const std::vector<uint8_t> message = ask(c.work);
    const uint64_t waiting = qzSendRequest(message.data(), message.size());
    ASSERT_NE(waiting, 0u);
    using Said = std::vector<std::tuple<EventKind, FolderProblem, std::string>>;
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) {
        return folderEvents(events, before) == Said{{EventKind::PhotoFolder, c.problem, photoFolder.string()}};
    })) << testing::PrintToString(folderEvents(recorder.events(), before));
    EXPECT_TRUE(recorder.completionsOf(waiting).empty());

    const auto unplugged = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(cause(Trouble::PhotoUnplugged));
    ASSERT_TRUE(recorder.waitForCompletion(waiting, std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, std::chrono::seconds(kDisplayPatienceSeconds));
    const RecordedEvent failed = recorder.completionsOf(waiting).front();
    EXPECT_EQ(failed.status, Status::Failed);
    EXPECT_EQ(failed.problem, FolderProblem::Missing);
    EXPECT_EQ(failed.text, photoFolder.string());
    EXPECT_FALSE(done(c.work));

    ASSERT_NO_FATAL_FAILURE(mend(Trouble::PhotoUnplugged));
    ASSERT_NO_FATAL_FAILURE(mend(c.trouble));
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) {
        const Said said = folderEvents(events, before);
        return !said.empty() && std::get<1>(said.back()) == FolderProblem::None;
    }, std::chrono::seconds(10))) << testing::PrintToString(folderEvents(recorder.events(), before));
    EXPECT_EQ(complete(ask(c.work)).status, Status::Ok);
    EXPECT_TRUE(done(c.work));
    expectNoRowWithoutItsFile();
}

constexpr Case kWaitingAskCases[] = {
    {"PhotoFull", Work::DisplayAsk, Trouble::PhotoFull, Status::Failed, FolderProblem::Full, false},
    {"PhotoReadOnly", Work::DisplayAsk, Trouble::PhotoReadOnly, Status::Failed, FolderProblem::ReadOnly, false},
};

INSTANTIATE_TEST_SUITE_P(Each, WaitingAskTrouble, testing::ValuesIn(kWaitingAskCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A frame from a tethered camera: the injection completes at once, the frame waits on the camera.
class FrameTrouble : public FolderTrouble {
protected:
    void SetUp() override {
        transportFlags = 2;
        FolderTrouble::SetUp();
    }
    void inject(uint32_t device, const char* fixture) {
        InjectPhotoT photo;
        photo.path = (fs::path(QZ_TEST_DATA_DIR) / fixture).string();
        EXPECT_EQ(request(requestMessage(std::move(photo), device)), Status::Ok);
    }
    std::string originals() const { return texts("SELECT COUNT(*) FROM renditions WHERE kind = 'original'"); }
};

TEST_P(FrameTrouble, AFrameKeptOutWaitsOnTheCameraWithItsFolderSaidAndIsKeptOnceThereIsRoom) {
    if (!m_photoDisk.inChild())
        return m_photoDisk.runTestInChild(dir / "child.txt");
    const Case& c = GetParam();
    const uint32_t device = attachedCamera();
    ASSERT_NE(device, 0u);
    ASSERT_EQ(request(requestMessage(OpenSessionT{})), Status::Ok);
    inject(device, "canon.jpg");
    ASSERT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original'", "1"));
    const size_t before = recorder.events().size();
    ASSERT_NO_FATAL_FAILURE(cause(c.trouble));

    inject(device, "nikon.jpg");
    const fs::path troubled = c.namesDataFolder ? dataFolder : photoFolder;
    const EventKind kind = c.namesDataFolder ? EventKind::DataFolder : EventKind::PhotoFolder;
    using Said = std::vector<std::tuple<EventKind, FolderProblem, std::string>>;
    const auto saidOnly = [&](const std::vector<RecordedEvent>& events, const Said& expected) {
        // The camera's reports of the photo folder also carry the frames waiting: the troubles
        // said, each with the report that it is over, count here, each once.
        Said seen;
        for (const auto& said : folderEvents(events, before)) {
            const bool trouble = std::get<1>(said) != FolderProblem::None;
            const bool over = !trouble && !seen.empty() && std::get<1>(seen.back()) != FolderProblem::None &&
                              std::get<0>(seen.back()) == std::get<0>(said);
            if ((trouble || over) && (seen.empty() || seen.back() != said))
                seen.push_back(said);
        }
        return seen == expected;
    };
    const Said troubleSaid{{kind, c.problem, troubled.string()}};
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) { return saidOnly(events, troubleSaid); }))
        << testing::PrintToString(folderEvents(recorder.events(), before));
    // Kept out for longer than the photo folder is looked at again: nothing else is said of it.
    EXPECT_FALSE(waitUntil([&] { return !saidOnly(recorder.events(), troubleSaid); }, std::chrono::seconds(5)))
        << testing::PrintToString(folderEvents(recorder.events(), before));
    EXPECT_EQ(originals(), "1");
    // (The first frame's files are away with a photo folder that is gone.)
    if (c.problem != FolderProblem::Missing)
        expectNoRowWithoutItsFile();

    ASSERT_NO_FATAL_FAILURE(mend(c.trouble));
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original'", "2"));
    Said expected = troubleSaid;
    expected.emplace_back(kind, FolderProblem::None, troubled.string());
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) { return saidOnly(events, expected); }))
        << testing::PrintToString(folderEvents(recorder.events(), before));
    expectNoRowWithoutItsFile();
}

constexpr Case kFrameCases[] = {
    {"FrameDataFull", Work::Import, Trouble::DataFull, Status::Ok, FolderProblem::Full, true},
    {"FramePhotoFull", Work::Import, Trouble::PhotoFull, Status::Ok, FolderProblem::Full, false},
    {"FramePhotoReadOnly", Work::Import, Trouble::PhotoReadOnly, Status::Ok, FolderProblem::ReadOnly, false},
    {"FramePhotoGone", Work::Import, Trouble::PhotoGone, Status::Ok, FolderProblem::Missing, false},
    {"FramePhotoUnplugged", Work::Import, Trouble::PhotoUnplugged, Status::Ok, FolderProblem::Missing, false},
};

INSTANTIATE_TEST_SUITE_P(Each, FrameTrouble, testing::ValuesIn(kFrameCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A thumbnail the library has no row for (one it refused to record while the data folder was full
// stands so; here its row and file are taken away by hand) is made once the folder takes files
// again, without another opening.
class ThumbnailTrouble : public FolderTrouble {};

TEST_P(ThumbnailTrouble, AThumbnailMissingWhileTheDataFolderWasFullIsMadeOnceItTakesFilesWithoutReopening) {
    if (!m_photoDisk.inChild())
        return m_photoDisk.runTestInChild(dir / "child.txt");
    ASSERT_NO_FATAL_FAILURE(prepare(Work::Rating));  // one photo imported, with its thumbnail
    const std::string thumbnail = texts("SELECT path FROM renditions WHERE kind = 'original-thumbnail'");
    EXPECT_EQ(texts("DELETE FROM renditions WHERE kind = 'original-thumbnail' RETURNING path"), thumbnail);
    fs::remove(thumbnail);

    const size_t before = recorder.events().size();
    ASSERT_NO_FATAL_FAILURE(cause(Trouble::DataFull));
    EXPECT_EQ(complete(ask(Work::Rating)).problem, FolderProblem::Full);
    ASSERT_NO_FATAL_FAILURE(mend(Trouble::DataFull));
    using Said = std::vector<std::tuple<EventKind, FolderProblem, std::string>>;
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) {
        return folderEvents(events, before) == Said{{EventKind::DataFolder, FolderProblem::Full, dataFolder.string()},
                                                    {EventKind::DataFolder, FolderProblem::None, dataFolder.string()}};
    })) << testing::PrintToString(folderEvents(recorder.events(), before));
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", "1"));
    expectNoRowWithoutItsFile();
}

constexpr Case kThumbnailCases[] = {
    {"DataFull", Work::Rating, Trouble::DataFull, Status::Ok, FolderProblem::Full, true},
};

INSTANTIATE_TEST_SUITE_P(Each, ThumbnailTrouble, testing::ValuesIn(kThumbnailCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qz::test
