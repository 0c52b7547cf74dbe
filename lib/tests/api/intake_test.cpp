// Request intake through qzlib.h: each library request is built with the schema's builders, sent,
// completed exactly once with device 0, and its effect read back from the library file together
// with the row events it raised.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/qzcore_format.h"
#include "qzlib.h"
#include "support/core_fixture.h"
#include "support/requests.h"

namespace qz {
namespace {

using Events = std::vector<std::string>;

class Intake : public test::CoreTest {
protected:
    void SetUp() override {
        test::CoreTest::SetUp();
        ASSERT_EQ(sqlite3_open_v2((dir / "tambri_db.sqlite").c_str(), &m_library, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(m_library, 5000);
    }
    void TearDown() override {
        // A last request proves that no late second completion of any earlier one is on its way.
        const uint64_t marker = send(test::requestMessage(ClearTransferHistoryT{}));
        EXPECT_TRUE(recorder.waitForCompletion(marker));
        for (uint64_t id : m_sent)
            EXPECT_EQ(recorder.completionsOf(id).size(), 1u) << "request " << id;
        EXPECT_EQ(recorder.invalidCount(), 0);
        sqlite3_close_v2(m_library);
        test::CoreTest::TearDown();
    }

    // Sends the request and remembers its id for the check that it completed once.
    uint64_t send(const std::vector<uint8_t>& message) {
        const uint64_t id = test::CoreTest::send(message);
        if (id != 0)
            m_sent.push_back(id);
        return id;
    }

    // Sends the request and waits for its completion; its status, which must come with device 0.
    template <typename OpT>
    Status complete(OpT op) {
        const uint64_t id = send(test::requestMessage(std::move(op), 3));
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(recorder.waitForCompletion(id));
        const auto done = recorder.completionsOf(id);
        if (done.empty())
            return Status::Cancelled;  // not a status intake gives: the check above has failed
        EXPECT_EQ(done[0].device, 0u);
        m_last = id;
        return done[0].status;
    }

    // The row events of the last completed request, as "kind table", in order: those delivered
    // between the previous completion and its own.
    Events rowEventsOfLast() const {
        Events rows;
        for (const test::RecordedEvent& e : recorder.events()) {
            if (e.kind == EventKind::CompletedRequest) {
                if (e.request == m_last)
                    return rows;
                rows.clear();
            } else {
                rows.push_back(qz::format("{} {}", EnumNameEventKind(e.kind), EnumNameTableId(e.table)).str());
            }
        }
        return rows;
    }

    // Writes the library file the way another program would.
    void write(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(m_library, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error << ": " << sql;
    }
    // Column 0 of the first row as text; "-" when there is no row.
    std::string text(const std::string& sql) const {
        sqlite3_stmt* statement = nullptr;
        std::string value = "-";
        if (sqlite3_prepare_v2(m_library, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* column = sqlite3_column_text(statement, 0);
            value = column ? reinterpret_cast<const char*>(column) : "";
        }
        sqlite3_finalize(statement);
        return value;
    }

private:
    sqlite3* m_library = nullptr;
    std::vector<uint64_t> m_sent;
    uint64_t m_last = 0;
};

// The request messages of one table with the op's table left out.
template <typename OpT>
std::vector<uint8_t> withoutTable() {
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(CreateRequest(builder, 0, RequestOpTraits<typename OpT::TableType>::enum_value));
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

TEST_F(Intake, SyncLevelIsStoredByName) {
    SetSyncLevelT level;
    level.level = SyncLevel::Thumbnails;
    EXPECT_EQ(complete(level), Status::Ok);
    EXPECT_EQ(text("SELECT sync_level FROM device_settings"), "thumbnails");
    EXPECT_EQ(complete(SetSyncLevelT{}), Status::Ok);  // level absent: 0
    EXPECT_EQ(text("SELECT sync_level FROM device_settings"), "ingest");
    EXPECT_EQ(rowEventsOfLast(), Events{"RowUpdated None"});  // device_settings has no table id of its own
}

TEST_F(Intake, TransferHistoryIsSetAndCleared) {
    SetTransferHistoryDaysT days;
    days.days = 30;
    EXPECT_EQ(complete(days), Status::Ok);
    EXPECT_EQ(text("SELECT transfer_history_days FROM device_settings"), "30");
    write("INSERT INTO transfers (photo_uuid, kind, direction, outcome, started_at, finished_at) VALUES"
          " ('a', 'original', 'down', 'done', 1, 2), ('b', 'display', 'up', 'failed', 1, 2),"
          " ('c', 'original', 'up', 'active', 1, 0);"
          "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome,"
          " attempts, last_attempt_at) VALUES ('w', 'c', '', 'x.jpg', 1, 'stopped', 1, 99);");
    EXPECT_EQ(complete(ClearTransferHistoryT{}), Status::Ok);
    EXPECT_EQ(text("SELECT group_concat(photo_uuid) FROM transfers"), "c");
    EXPECT_EQ(text("SELECT last_attempt_at FROM pull_wanted"), "0");
    EXPECT_EQ(rowEventsOfLast(), (Events{"RowDeleted Transfers", "RowDeleted Transfers", "RowUpdated PullWanted"}));
}

TEST_F(Intake, StoppingTransfers) {
    write("INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome,"
          " attempts, last_attempt_at) VALUES ('a', 'c', '', 'a.jpg', 1, 'waiting', 0, 0),"
          " ('b', 'c', '', 'b.jpg', 1, 'failed', 2, 5), ('c', 'c', '', 'c.jpg', 1, 'stopped', 1, 7);");
    StopTransferT one;
    one.uuid = "a";
    EXPECT_EQ(complete(one), Status::Ok);
    EXPECT_EQ(text("SELECT group_concat(photo_uuid) FROM pull_wanted WHERE outcome = 'stopped'"), "a,c");
    EXPECT_EQ(complete(StopTransferT{}), Status::Ok);  // no uuid: every want not yet stopped
    EXPECT_EQ(text("SELECT COUNT(*) FROM pull_wanted WHERE outcome = 'stopped'"), "3");
    EXPECT_EQ(text("SELECT last_attempt_at FROM pull_wanted WHERE photo_uuid = 'c'"), "7");
    EXPECT_EQ(rowEventsOfLast(), Events{"RowUpdated PullWanted"});
}

TEST_F(Intake, RequestsThatNeedServerSyncFailWhileItIsOff) {
    write("INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'cam', 1, 's');"
          "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height)"
          " VALUES ('p', 1, 1, 'a.jpg', 1, 1, 1);");
    RequestDisplayT display;
    display.uuid = "p";
    display.patience = 30;
    CheckHoldersT holders;
    holders.uuid = "p";
    EXPECT_EQ(complete(ResyncAllT{}), Status::Failed);
    EXPECT_EQ(complete(display), Status::Failed);
    EXPECT_EQ(complete(holders), Status::Failed);
    EXPECT_EQ(text("SELECT COUNT(*) FROM holder_checks"), "0");
    // Log lines are flushed as they are written.
    const std::string log = test::readFile(dir / "tambri_log.txt");
    EXPECT_NE(log.find("[WARNING] qzsync: resync requested but sync is not running"), std::string::npos);
}

TEST_F(Intake, RequestingAnOriginal) {
    write("INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'cam', 1, 's');"
          "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, deleted_at)"
          " VALUES ('p', 1, 1, 'a.jpg', 1, 1, 1, 0), ('gone', 1, 2, 'b.jpg', 1, 1, 1, 5);");
    RequestOriginalT original;
    original.uuid = "p";
    EXPECT_EQ(complete(original), Status::Ok);
    EXPECT_EQ(text("SELECT outcome || ' ' || requested FROM pull_wanted WHERE photo_uuid = 'p'"), "waiting 1");
    EXPECT_EQ(rowEventsOfLast(), Events{"RowInserted PullWanted"});
    original.uuid = "gone";
    EXPECT_EQ(complete(original), Status::Failed);
    EXPECT_EQ(text("SELECT COUNT(*) FROM pull_wanted"), "1");
}

TEST_F(Intake, FileImportRequestsNeedASource) {
    ScanFilesT scan;
    EXPECT_EQ(complete(scan), Status::Failed);
    ImportFilesT import;
    EXPECT_EQ(complete(import), Status::Failed);
    // With a source the job goes to the file-import worker, which this core does not run yet: the
    // request fails rather than report a job that never runs.
    scan.source = dir.str();
    EXPECT_EQ(complete(scan), Status::Failed);
    EXPECT_EQ(text("SELECT COUNT(*) FROM import_sources"), "0");
}

TEST_F(Intake, RequestsWithoutTheirTableOrFieldsFail) {
    const struct {
        std::vector<uint8_t> message;
        Status status;
        const char* name;
    } cases[] = {
        {withoutTable<ResyncAllT>(), Status::Failed, "ResyncAll"},  // the table is not read
        {withoutTable<ClearTransferHistoryT>(), Status::Ok, "ClearTransferHistory"},
        {withoutTable<SetSyncLevelT>(), Status::Failed, "SetSyncLevel"},
        {withoutTable<StopTransferT>(), Status::Failed, "StopTransfer"},
        {withoutTable<SetTransferHistoryDaysT>(), Status::Failed, "SetTransferHistoryDays"},
        {withoutTable<RequestOriginalT>(), Status::Failed, "RequestOriginal"},
        {withoutTable<RequestDisplayT>(), Status::Failed, "RequestDisplay"},
        {withoutTable<CheckHoldersT>(), Status::Failed, "CheckHolders"},
        {withoutTable<DeletePhotoFilesT>(), Status::Failed, "DeletePhotoFiles"},
        {withoutTable<ScanFilesT>(), Status::Failed, "ScanFiles"},
        {withoutTable<StopFileImportT>(), Status::Failed, "StopFileImport"},
        {withoutTable<ForgetFileSourceT>(), Status::Failed, "ForgetFileSource"},
        {withoutTable<RequestFileThumbnailsT>(), Status::Failed, "RequestFileThumbnails"},
        {test::requestMessage(RequestOriginalT{}), Status::Failed, "RequestOriginal without uuid"},
        {test::requestMessage(RequestDisplayT{}), Status::Failed, "RequestDisplay without uuid"},
        {test::requestMessage(CheckHoldersT{}), Status::Failed, "CheckHolders without uuid"},
        {test::requestMessage(DeletePhotoFilesT{}), Status::Failed, "DeletePhotoFiles without uuid"},
    };
    for (const auto& c : cases) {
        const uint64_t id = send(c.message);
        ASSERT_NE(id, 0u) << c.name;
        ASSERT_TRUE(recorder.waitForCompletion(id)) << c.name;
        EXPECT_EQ(recorder.completionsOf(id)[0].status, c.status) << c.name;
    }
}

}  // namespace
}  // namespace qz
