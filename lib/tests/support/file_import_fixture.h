// The core opened through qzlib.h with a photo folder, for the folder-import tests: sends the
// folder-import requests, waits (bounded) for the library to show their outcome, and keeps the
// log lines. The source folders are made under the test's temp folder.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "qz_generated.h"
#include "support/event_recorder.h"
#include "support/temp_dir.h"

namespace qz::test {

class FileImportTest : public testing::Test {
protected:
    // Opens the core with the photo folder dir / "Photos".
    void SetUp() override;
    void TearDown() override;

    // Opens the core with the given photo folder (and data folder, the test's temp folder when
    // empty); for a SetUp of a derived fixture that needs the folders elsewhere (on small disks of
    // their own) instead of calling this fixture's SetUp.
    void open(const std::filesystem::path& photos, const std::filesystem::path& library = {});
    // Closes the core (and the fixture's own handle on the library); open() starts it again.
    void close();

    // The virtual camera attached at open (transportFlags 2), once its row is known; 0 when none is.
    uint32_t attachedCamera();

    // Sends the request (built with requestMessage) and returns its completion status, awaited for
    // at most the guard (stretched for a sanitizer build): a request that copies much needs more.
    Status request(const std::vector<uint8_t>& message, std::chrono::milliseconds guard = std::chrono::seconds(10));
    // Lists the folder and imports its file `key` into a library that holds no photo yet, once its
    // thumbnail is made; answers the photo's uuid, empty (the failure recorded) when it did not come.
    std::string importFirst(const std::filesystem::path& source, const std::string& key);
    // Sends the request and returns its one completion, with the folder it names when it failed for
    // one (awaited for at most 30 s); an empty event when none came.
    RecordedEvent complete(const std::vector<uint8_t>& message);
    // Hands the virtual camera `device` a frame, as if shot on it.
    void injectFrame(uint32_t device);
    // The photo folder's states the core told for `folder` since the recorder was cleared, each
    // change once.
    std::vector<FolderProblem> photoFolderSaid(const std::filesystem::path& folder) const;
    // Whether any folder was said in trouble since the recorder was cleared: a photo folder's state
    // (the camera's or the core's) or the data folder's other than taking files.
    bool folderTroubleSaid() const;
    // How many originals the library holds, as text.
    std::string originals() const;

    // Scans the folder and waits until its listing has ended; the source's end state.
    std::string scan(const std::filesystem::path& folder, bool card = false);
    // Waits until the SQL's first column reads `expected`.
    bool waitForText(const std::string& sql, const std::string& expected);
    // Every row, joined by "|", its columns by ":"; "-" when the query fails.
    std::string texts(const std::string& sql) const;
    // What texts() joined, one entry per row; none for no row.
    static std::vector<std::string> split(const std::string& joined);
    // How many log lines hold the text, once at least one does or 10 s (stretched for a sanitizer
    // build) have passed: the worker may log a job's last line just after the job's state reaches
    // the library.
    size_t logged(const std::string& text) const;
    // How many log lines hold the text now, without waiting: for a line that must not come, asked
    // once the step that would have logged it is done.
    size_t loggedSoFar(const std::string& text) const;

    // Copies a file of the test data folder to path, making its folders.
    static void copyFixture(const char* name, const std::filesystem::path& path);

    TempDir dir;
    uint32_t transportFlags = 1;  // no camera backends; 2 attaches a virtual camera
    std::filesystem::path photoFolder;
    std::filesystem::path dataFolder;
    EventRecorder recorder;

private:
    static void logLine(void* context, QzLogLevel level, int64_t, int32_t, const char* text);

    sqlite3* m_library = nullptr;
    bool m_opened = false;
    mutable std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

}  // namespace qz::test
