// The migrated library fixture of the data-model tests.
#include "support/library_fixture.h"

#include "core/qzcore_format.h"
#include "db/qzdb_context.h"
#include "db/qzdm_migrations.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"

namespace qz::test {

// Keeps the event queue open around the whole life of the library: it opens before dbOpen() and
// closes only after the base fixture's teardown. The SQL helpers share the connection that
// dbGetConnection() gives. Event delivery is asynchronous, so delivered() posts a marker, waits
// until the recorder ends with it, then formats what lies between m_seen and the end.
void LibraryTest::SetUp() {
    DbTest::SetUp();
    eventOpen(recorder.callback(), Bytes());
    ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
}

void LibraryTest::TearDown() {
    DbTest::TearDown();
    eventClose();
}

bool LibraryTest::execute(std::string_view sql) { return dbGetConnection().execute(String(sql)); }

std::string LibraryTest::text(std::string_view sql) {
    const auto texts = queryTexts(dbGetConnection(), sql);
    return texts.empty() ? "-" : texts.front();
}

int64_t LibraryTest::integer(std::string_view sql) { return queryInt(dbGetConnection(), sql); }

Events LibraryTest::delivered() {
    // A new number for each call, so that the marker of an earlier call, still last in the
    // recorder, cannot end the wait.
    const uint64_t marker = ++m_markers;
    eventPost(buildEvent(EventKind::Waiting, 0, marker, 0, Status::Ok, TableId::None));
    EXPECT_TRUE(recorder.waitFor([marker](const std::vector<RecordedEvent>& events) {
        return !events.empty() && events.back().kind == EventKind::Waiting && events.back().rowid == marker;
    }));
    Events rows;
    const std::vector<RecordedEvent> events = recorder.events();
    for (size_t i = m_seen; i < events.size(); ++i)
        if (events[i].kind != EventKind::Waiting)
            rows.push_back(qz::format("{} {} {}", EnumNameEventKind(events[i].kind), EnumNameTableId(events[i].table),
                                      events[i].rowid)
                               .str());
    // Taken from the copy just read: an event recorded after the copy is left for the next call.
    m_seen = events.size();
    return rows;
}

}  // namespace qz::test
