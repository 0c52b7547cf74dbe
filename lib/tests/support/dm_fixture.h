// A migrated library file with the event queue open, for tests of the data-model operations:
// row events are collected as "kind table rowid" texts, and small helpers make the cameras and
// photos that most operations need.
#pragma once

#include <string>
#include <vector>

#include "core/qzcore_string.h"
#include "support/db_fixture.h"
#include "support/event_recorder.h"

namespace qz::test {

using Events = std::vector<std::string>;

class DmTest : public DbTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The row events delivered since the last call. A marker posted now and waited for makes
    // sure that everything posted before the call has arrived.
    Events delivered();

    // Runs SQL on the calling thread's connection.
    static bool execute(const std::string& sql);
    // Column 0 of the first row as an integer, or as text; -1 or "" when there is none.
    static int64_t queryInt(const std::string& sql);
    static std::string queryText(const std::string& sql);

    // A registered camera of make Canon, model EOS R5 and the serial.
    static String newCamera(const char* serial = "1");
    // A photo of the camera, numbered by the counter; empty on failure.
    static String newPhoto(const String& cameraUuid, int64_t capturedAt = 1000);
    // Every photo's uuid in row order, deleted ones included.
    static std::vector<String> allPhotoUuids();

    EventRecorder recorder;

private:
    uint64_t m_markers = 0;
    size_t m_seen = 0;
};

}  // namespace qz::test
