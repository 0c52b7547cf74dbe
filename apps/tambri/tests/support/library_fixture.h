// A library built through the real core, for the named queries: the core opened by a Session with
// the virtual camera in a temp folder, photos injected and rated, culled, tagged, filed into
// sessions and one deleted, a folder scanned and imported; what only server sync or a camera body
// writes (account devices, holders, transfers, wanted originals, property blobs, the sync state) is
// seeded with plain SQL. The read model reads it with the core still open.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/read_model.h"
#include "link/session.h"
#include "support/temp_folder.h"

namespace tambri::test {

class LibraryFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The rows of a query; fails the test when the query failed.
    std::vector<Row> rows(const std::string& name, const std::vector<std::string>& arguments = {});
    std::optional<Row> first(const std::string& name, const std::vector<std::string>& arguments = {});
    // Column 0 of every row.
    std::vector<std::string> firstColumn(const std::string& name, const std::vector<std::string>& arguments = {});
    // Runs SQL on the library with a connection of its own (the core keeps running).
    void execute(const std::string& sql);
    // Column 0 of the first row of SQL run on the library.
    std::string scalar(const std::string& sql);

    TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    std::optional<Session> session;
    ReadModel read;

    // What was done, by the camera file name of each photo.
    std::map<std::string, std::string> photo;  // file name -> uuid
    std::string wedding;                       // the named, tagged session, current at the end
    std::string unnamed;                       // the session opened second
    std::string cameraUuid;                    // the virtual camera's
    int64_t cameraRowid = 0;
    int64_t startedAt = 0;                     // before the first photo
    std::filesystem::path folder;              // the folder imported from

private:
    void shoot(uint32_t device, const std::filesystem::path& file);
    uint64_t complete(uint64_t request);
};

}  // namespace tambri::test
