// A migrated library in a temp folder with the event queue open, for the data-model tests: run
// SQL on the test thread's connection, read values back, and collect the row events delivered
// since the last look.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/db_fixture.h"
#include "support/event_recorder.h"

namespace qz::test {

using Events = std::vector<std::string>;

class LibraryTest : public DbTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static bool execute(std::string_view sql);
    // Column 0 of the first row as text; "-" when there is no row.
    static std::string text(std::string_view sql);
    // Column 0 of the first row as an integer; -1 when there is no row.
    static int64_t integer(std::string_view sql);

    // The row events delivered since the last call, as "kind table rowid". A marker posted now and
    // waited for makes sure that everything posted before the call has arrived.
    Events delivered();

    EventRecorder recorder;

private:
    uint64_t m_markers = 0;
    size_t m_seen = 0;
};

}  // namespace qz::test
