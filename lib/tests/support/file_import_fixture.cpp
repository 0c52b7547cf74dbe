// The folder-import fixture: the real core with a photo folder and a log callback.
#include "support/file_import_fixture.h"

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/requests.h"
#include "support/wait_until.h"

namespace qz::test {

namespace fs = std::filesystem;

// Runs the core against a photo folder and a library folder on disk, and observes it from three
// sides: the events its callback hands to the recorder, the log lines it emits, and the rows of
// its SQLite library read over a second connection. A test sends an encoded message, waits for the
// completion with the returned id, then compares rows as joined text. Requests and queries need a
// successful open first; to reopen with other folders, close must come before the next open, which
// overwrites the connection.
void FileImportTest::SetUp() { open(dir / "Photos"); }

// An empty library path selects the fixture's own directory. The path strings are named locals so
// that the pointers in options stay valid during qzOpen.
void FileImportTest::open(const fs::path& photos, const fs::path& library) {
    photoFolder = photos;
    dataFolder = library.empty() ? dir.path() : library;
    const std::string data = dataFolder.string();
    const std::string photoDir = photoFolder.string();
    QzOpenOptions options{};
    options.appName = "Tambri";
    options.dataDir = data.c_str();
    options.photoDir = photoDir.c_str();
    options.logCallback = logLine;
    options.logContext = this;
    options.eventCallback = EventRecorder::cCallback;
    options.eventContext = &recorder;
    options.transportFlags = transportFlags;
    ASSERT_TRUE(qzOpen(&options));
    // Set before the next assertion, which returns from open when it fails: close then still knows
    // to call qzClose.
    m_opened = true;
    // Without SQLITE_OPEN_CREATE a missing database is an error here, not a new empty file.
    ASSERT_EQ(sqlite3_open_v2((dataFolder / "tambri_db.sqlite").c_str(), &m_library, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    // The core uses the same database, so a query that meets a lock retries for up to five seconds
    // before it gives SQLITE_BUSY.
    sqlite3_busy_timeout(m_library, 5000);
}

void FileImportTest::TearDown() {
    // Closing first lets the log shown below include what the core wrote while shutting down.
    close();
    // A failed test shows the end of the core's log, which says what the core made of it.
    if (HasFailure()) {
        std::lock_guard lock(m_logMutex);
        constexpr size_t kLinesShown = 150;
        // With 400 lines this starts at index 250; with 150 or fewer it starts at 0.
        const size_t from = m_log.size() > kLinesShown ? m_log.size() - kLinesShown : 0;
        std::string tail;
        for (size_t i = from; i < m_log.size(); ++i)
            tail.append(m_log[i]).append("\n");
        std::fprintf(stderr, "--- the core's log, its last %zu lines:\n%s", m_log.size() - from, tail.c_str());
    }
}

void FileImportTest::close() {
    // sqlite3_close_v2 ignores null and m_opened guards qzClose, so TearDown may follow a test's
    // own close.
    sqlite3_close_v2(m_library);
    m_library = nullptr;
    if (m_opened)
        qzClose();
    m_opened = false;
}

void FileImportTest::logLine(void* context, QzLogLevel level, int64_t, int32_t, const char* text) {
    auto* test = static_cast<FileImportTest*>(context);
    std::lock_guard lock(test->m_logMutex);
    test->m_log.push_back(std::string(level == QZ_LOG_WARNING ? "[WARNING] " : "") + text);
}

// Returns as soon as one line matches, so later matches may not be counted yet. Text that never
// appears costs the full ten seconds and gives 0.
size_t FileImportTest::logged(const std::string& text) const {
    (void)waitUntil([&] { return loggedSoFar(text) > 0; }, std::chrono::seconds(10));
    return loggedSoFar(text);
}

// Counts lines, not occurrences: a line holding the text twice adds one.
size_t FileImportTest::loggedSoFar(const std::string& text) const {
    std::lock_guard lock(m_logMutex);
    size_t found = 0;
    for (const std::string& line : m_log)
        found += line.find(text) != std::string::npos ? 1 : 0;
    return found;
}

// The last CameraRowid event recorded decides the result. If none arrives in time, the expectation
// fails and 0 is returned.
uint32_t FileImportTest::attachedCamera() {
    uint32_t device = 0;
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) {
        for (const RecordedEvent& event : events)
            if (event.kind == EventKind::CameraRowid)
                device = event.device;
        return device != 0;
    }));
    return device;
}

// Without a completion within the guard this returns Cancelled, the same value a cancelled request
// gives; only the failed expectation tells them apart.
Status FileImportTest::request(const std::vector<uint8_t>& message, std::chrono::milliseconds guard) {
    const uint64_t id = qzSendRequest(message.data(), message.size());
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(recorder.waitForCompletion(id, guard));
    const auto done = recorder.completionsOf(id);
    return done.empty() ? Status::Cancelled : done[0].status;
}

// Needs a library without photos: the wait wants exactly one thumbnail, and the last query would
// join several uuids with "|". Returns an empty string on failure.
std::string FileImportTest::importFirst(const fs::path& source, const std::string& key) {
    if (scan(source) != "done") {
        ADD_FAILURE() << "the listing of " << source << " did not end done";
        return {};
    }
    ImportFilesT one;
    one.source = source.string();
    one.keys = {key};
    if (request(requestMessage(one)) != Status::Ok ||
        !waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", "1")) {
        ADD_FAILURE() << key << " was not imported with its thumbnail";
        return {};
    }
    return texts("SELECT uuid FROM photos");
}

// Unlike request, this yields the whole completion event and expects exactly one for the id.
RecordedEvent FileImportTest::complete(const std::vector<uint8_t>& message) {
    const uint64_t id = qzSendRequest(message.data(), message.size());
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(recorder.waitForCompletion(id, std::chrono::seconds(30)));
    const auto done = recorder.completionsOf(id);
    EXPECT_EQ(done.size(), 1u);
    return done.empty() ? RecordedEvent{} : done[0];
}

void FileImportTest::injectFrame(uint32_t device) {
    InjectPhotoT photo;
    photo.path = (fs::path(QZ_TEST_DATA_DIR) / "exif.jpg").string();
    EXPECT_EQ(request(requestMessage(std::move(photo), device)), Status::Ok);
}

// Adjacent repeats collapse, so problems A, A, B, A come back as A, B, A.
std::vector<FolderProblem> FileImportTest::photoFolderSaid(const fs::path& folder) const {
    std::vector<FolderProblem> problems;
    for (const RecordedEvent& event : recorder.events())
        if (event.kind == EventKind::PhotoFolder && event.device == 0 && event.text == folder.string() &&
            (problems.empty() || problems.back() != event.problem))
            problems.push_back(event.problem);
    return problems;
}

// Searches the whole recording, so trouble that has since cleared still counts.
bool FileImportTest::folderTroubleSaid() const {
    for (const RecordedEvent& event : recorder.events())
        if ((event.kind == EventKind::PhotoFolder || event.kind == EventKind::DataFolder) &&
            event.problem != FolderProblem::None)
            return true;
    return false;
}

std::string FileImportTest::originals() const {
    return texts("SELECT COUNT(*) FROM renditions WHERE kind = 'original'");
}

std::string FileImportTest::scan(const fs::path& folder, bool card) {
    ScanFilesT scanFiles;
    scanFiles.source = folder.string();
    scanFiles.card = card;
    // A new listing has a new scan time; it has ended when its state is no longer "scanning".
    const std::string where = " FROM import_sources WHERE source = '" + folder.string() + "'";
    // Must be read before the request is sent. A folder never listed has no row and gives empty
    // text, from which its first scan time differs.
    const std::string before = texts("SELECT scanned_at" + where);
    // The listing completes when it has ended: Ok when done, Cancelled when stopped, else Failed.
    const Status status = request(requestMessage(scanFiles));
    EXPECT_TRUE(recorder.waitFor([&](const auto&) {
        return texts("SELECT scanned_at" + where) != before && texts("SELECT state" + where) != "scanning";
    }));
    const std::string state = texts("SELECT state" + where);
    EXPECT_EQ(status, state == "done" ? Status::Ok : state == "stopped" ? Status::Cancelled : Status::Failed) << state;
    return state;
}

bool FileImportTest::waitForText(const std::string& sql, const std::string& expected) {
    return recorder.waitFor([&](const auto&) { return texts(sql) == expected; });
}

std::vector<std::string> FileImportTest::split(const std::string& joined) {
    std::vector<std::string> parts;
    // "a|" gives "a" and an empty part, because at may equal the size; an empty input gives no
    // parts.
    for (size_t at = 0; !joined.empty() && at <= joined.size();) {
        const size_t bar = std::min(joined.find('|', at), joined.size());
        parts.push_back(joined.substr(at, bar - at));
        at = bar + 1;
    }
    return parts;
}

// Columns are joined with ":" and rows with "|", and NULL becomes empty text: rows (1, a) and (2,
// NULL) give "1:a|2:". No rows give an empty string, while SQL that cannot be prepared gives "-".
std::string FileImportTest::texts(const std::string& sql) const {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_library, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        return "-";
    std::string joined;
    int rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        joined += rows++ ? "|" : "";
        for (int index = 0; index < sqlite3_column_count(statement); ++index) {
            const unsigned char* column = sqlite3_column_text(statement, index);
            joined += (index ? ":" : "") + std::string(column ? reinterpret_cast<const char*>(column) : "");
        }
    }
    sqlite3_finalize(statement);
    return joined;
}

// Creates missing parent folders and replaces an existing file, so a test can change a photo in
// place.
void FileImportTest::copyFixture(const char* name, const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(fs::path(QZ_TEST_DATA_DIR) / name, path, fs::copy_options::overwrite_existing);
}

}  // namespace qz::test
