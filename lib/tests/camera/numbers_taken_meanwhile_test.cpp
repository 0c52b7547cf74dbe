// A frame and an import group whose photo numbers another writer takes between the look at the
// camera's next number and the rows that take it, through qzlib.h: each is named again and kept at
// once on numbers of its own, no two photos of a camera share a number, every number lies below the
// camera's next one (so the next photo takes none of them), and every kept file is named by its
// photo's number. At each point the keeping reaches from the race on, every file it placed is one a
// row or a placing note names, so that a kill there leaves nothing the next open cannot settle.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/qzcore_test_points.h"
#include "db/qzdb_context.h"
#include "db/qzdm_photos.h"
#include "folder/qzfolder_identity.h"
#include "support/file_import_fixture.h"
#include "support/requests.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

struct RaceCase {
    const char* name;
    const char* point;  // where the other writer steps in
    bool frame;         // a tethered frame races, else a folder import's group
};

constexpr RaceCase kRaceCases[] = {
    {"Frame", "frame-placed", true},
    {"ImportGroup", "group-placed", false},
};

class NumbersTakenMeanwhile : public FileImportTest, public testing::WithParamInterface<RaceCase> {
protected:
    void SetUp() override {
        transportFlags = 2;  // a virtual camera, for the frames
        FileImportTest::SetUp();
    }
    void TearDown() override {
        setTestPointHookForTests({});
        FileImportTest::TearDown();
    }

    // At the first reach of the point, another writer (a thread and connection of its own) records
    // a photo of every camera the library knows, each taking its camera's next number.
    void takeNumbersAt(const char* point) {
        setTestPointHookForTests([this, point](std::string_view reached) {
            if (onKeepingThread())
                checkEveryPlacedFileIsNamed(reached);
            if (reached != point || m_took.exchange(true))
                return;
            {
                std::lock_guard lock(m_checkLock);
                m_keeping = std::this_thread::get_id();
            }
            std::thread([this] {
                for (const std::string& camera : split(texts("SELECT uuid FROM cameras"))) {
                    PhotoT other;
                    other.camera_uuid = String(camera);
                    other.camera_filename = "OTHER.JPG";
                    other.captured_at = other.recorded_at = 1;
                    if (dmInsertPhoto(other))
                        ++m_others;
                }
                dbCloseConnection();
            }).join();
        });
    }

    bool onKeepingThread() {
        std::lock_guard lock(m_checkLock);
        return m_keeping == std::this_thread::get_id();
    }

    // Each original the keeping placed in the photo folder (its temporaries aside, which the next
    // open sweeps by name) is named by a row or by a note of the journal folder; one that is not
    // is kept in m_unnamed with the point.
    void checkEveryPlacedFileIsNamed(std::string_view point) {
        std::set<std::string> named;
        for (const std::string& path : split(texts("SELECT path FROM renditions")))
            named.insert(fs::path(path).filename().string());
        std::string notes;
        std::error_code error;
        for (auto entry = fs::directory_iterator(dataFolder / "unfinished", error);
             !error && entry != fs::directory_iterator(); entry.increment(error)) {
            std::ifstream in(entry->path(), std::ios::binary);
            notes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        for (auto entry = fs::recursive_directory_iterator(photoFolder, error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (!entry->is_regular_file() || name.starts_with(".") || name.ends_with(".part") ||
                name == kFolderMarkerName || name.find("-thumbnail") != std::string::npos ||
                name.find("-display") != std::string::npos)
                continue;
            if (!named.contains(name) && notes.find("/" + name + std::string(1, '\0')) == std::string::npos) {
                std::lock_guard lock(m_checkLock);
                m_unnamed.push_back(std::string(point) + ": " + name);
            }
        }
    }

    std::atomic<bool> m_took{false};
    std::atomic<int> m_others{0};
    std::mutex m_checkLock;                     // guards the two below
    std::optional<std::thread::id> m_keeping;  // the thread that keeps the frame or the group
    std::vector<std::string> m_unnamed;
};

TEST_P(NumbersTakenMeanwhile, AreNamedAgainAndKeptAtOnceOnNumbersOfTheirOwn) {
    const RaceCase& c = GetParam();
    const uint32_t camera = attachedCamera();
    ASSERT_NE(camera, 0u);
    const fs::path source = dir / "Card";
    for (const char* name : {"A.JPG", "B.JPG", "C.JPG"})
        copyFixture("exif.jpg", source / name);
    ASSERT_EQ(scan(source), "done");
    takeNumbersAt(c.point);
    int photos = 0;
    if (c.frame) {
        injectFrame(camera);
        photos = 1;
    } else {
        ImportFilesT all;
        all.source = source.string();
        EXPECT_EQ(request(requestMessage(all), std::chrono::seconds(30)), Status::Ok);
        EXPECT_EQ(texts("SELECT COUNT(*) FROM import_objects WHERE state = 'imported'"), "3");
        photos = 3;
    }
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original'", std::to_string(photos)))
        << originals();
    ASSERT_TRUE(m_took) << "the other writer never stepped in";
    ASSERT_GE(m_others, 1);
    // The next frame takes a number after every one of them.
    setTestPointHookForTests({});
    {
        std::lock_guard lock(m_checkLock);
        EXPECT_TRUE(m_unnamed.empty()) << testing::PrintToString(m_unnamed);
    }
    injectFrame(camera);
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original'", std::to_string(photos + 1)));
    EXPECT_EQ(texts("SELECT COUNT(*) FROM (SELECT 1 FROM photos GROUP BY camera_id, seqnum HAVING COUNT(*) > 1)"),
              "0")
        << texts("SELECT camera_id || ':' || seqnum || ':' || camera_filename FROM photos ORDER BY camera_id, seqnum");
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos p JOIN cameras c ON c.id = p.camera_id JOIN camera_seqnums s ON "
                    "s.camera_uuid = c.uuid WHERE p.seqnum >= s.next_seqnum"),
              "0");
    // Each kept file is named by its photo's number, and lies there.
    const std::string kept = " FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid WHERE r.kind = 'original' "
                             "ORDER BY r.path";
    const std::vector<std::string> paths = split(texts("SELECT r.path" + kept));
    const std::vector<std::string> names = split(texts("SELECT printf('TB_%06d-', p.seqnum)" + kept));
    ASSERT_EQ(paths.size(), names.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(fs::exists(paths[i])) << paths[i];
        EXPECT_TRUE(fs::path(paths[i]).filename().string().starts_with(names[i])) << paths[i];
    }
    // Kept at the first try: no write and no record refused on the way.
    EXPECT_EQ(loggedSoFar("could not write photo"), 0u);
    EXPECT_EQ(loggedSoFar("could not record"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Each, NumbersTakenMeanwhile, testing::ValuesIn(kRaceCases),
                         [](const auto& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace qz::test
