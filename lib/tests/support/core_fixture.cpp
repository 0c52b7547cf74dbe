// The core fixture of the tests through qzlib.h.
#include "support/core_fixture.h"

#include <string>

#include "qzlib.h"

namespace qz::test {

void CoreTest::SetUp() {
    QzOpenOptions options{};
    options.appName = "Tambri";
    const std::string data = dir.str();
    options.dataDir = data.c_str();
    options.eventCallback = EventRecorder::cCallback;
    options.eventContext = &recorder;
    options.transportFlags = 1;  // no camera backends
    ASSERT_TRUE(qzOpen(&options));
}

void CoreTest::TearDown() { qzClose(); }

uint64_t CoreTest::send(const std::vector<uint8_t>& message) { return qzSendRequest(message.data(), message.size()); }

}  // namespace qz::test
