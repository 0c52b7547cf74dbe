// The data-model fixture: the library opened with its migrations and table ids, and the event
// queue delivering into a recorder.
#include "support/dm_fixture.h"

#include <algorithm>

#include "db/qzdb_context.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_photos.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"

namespace qz::test {

void DmTest::SetUp() {
    DbTest::SetUp();
    eventOpen(recorder.callback(), Bytes());
    ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
}

void DmTest::TearDown() {
    DbTest::TearDown();
    eventClose();
}

Events DmTest::delivered() {
    const uint64_t marker = ++m_markers;
    eventPost(buildEvent(EventKind::Waiting, 0, marker, 0, Status::Ok, TableId::None));
    // Events are delivered in posting order, so once the marker has come so has every event posted
    // before it; another thread may post more after it meanwhile.
    EXPECT_TRUE(recorder.waitFor([marker](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [marker](const RecordedEvent& event) {
            return event.kind == EventKind::Waiting && event.rowid == marker;
        });
    }));
    Events rows;
    const std::vector<RecordedEvent> events = recorder.events();
    for (size_t i = m_seen; i < events.size(); ++i)
        if (events[i].kind != EventKind::Waiting)
            rows.push_back(qz::format("{} {} {}", EnumNameEventKind(events[i].kind), EnumNameTableId(events[i].table),
                                      events[i].rowid)
                               .str());
    m_seen = events.size();
    return rows;
}

bool DmTest::execute(const std::string& sql) { return dbGetConnection().execute(String(sql)); }

int64_t DmTest::queryInt(const std::string& sql) { return test::queryInt(dbGetConnection(), sql); }

std::string DmTest::queryText(const std::string& sql) {
    const std::vector<std::string> texts = queryTexts(dbGetConnection(), sql);
    return texts.empty() ? std::string() : texts.front();
}

String DmTest::newCamera(const char* serial) {
    return dmRegisterCamera(CameraModelT{String(), String("Canon"), String("EOS R5")}, String(serial))
        .value_or(String());
}

std::vector<String> DmTest::allPhotoUuids() {
    std::vector<String> uuids;
    for (int64_t rowid = 1; std::optional<String> uuid = dmGetPhotoUuidByRowid(rowid); ++rowid)
        uuids.push_back(*uuid);
    return uuids;
}

String DmTest::newPhoto(const String& cameraUuid, int64_t capturedAt) {
    PhotoT photo;
    photo.camera_uuid = cameraUuid;
    photo.camera_filename = String("IMG_0001.CR3");
    photo.captured_at = capturedAt;
    return dmInsertPhoto(photo).value_or(String());
}

}  // namespace qz::test
