// Opening a library whose data folder cannot take its files, through qzlib.h: the open fails, and
// the host's log function is told why in words (the folder and its problem), not only the
// database's own error. The data folder lies on a tmpfs of the test's own (in a user and mount
// namespace; the test re-runs itself there).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "qzlib.h"
#include "support/photo_disk.h"
#include "support/temp_dir.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

enum class Trouble { Full, ReadOnly };

struct Case {
    const char* name;
    Trouble trouble;
    const char* said;
};

constexpr Case kCases[] = {
    {"Full", Trouble::Full, "full"},
    {"ReadOnly", Trouble::ReadOnly, "read-only"},
};

class OpenRefused : public testing::TestWithParam<Case> {
protected:
    static void logLine(void* context, QzLogLevel, int64_t, int32_t, const char* text) {
        auto* self = static_cast<OpenRefused*>(context);
        std::lock_guard lock(self->m_logLock);
        self->m_log.emplace_back(text);
    }
    bool open() {
        const std::string data = library().string();
        const std::string photos = (dir / "Photos").string();
        QzOpenOptions options{};
        options.appName = "Tambri";
        options.dataDir = data.c_str();
        options.photoDir = photos.c_str();
        options.logCallback = logLine;
        options.logContext = this;
        options.transportFlags = 1;
        return qzOpen(&options);
    }
    bool logged(const std::string& text) {
        std::lock_guard lock(m_logLock);
        for (const std::string& line : m_log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    fs::path library() const { return dir / "Library"; }

    TempDir dir;
    PhotoDisk disk{"QZ_TEST_OPEN_REFUSED", "8m"};
    std::mutex m_logLock;
    std::vector<std::string> m_log;
};

INSTANTIATE_TEST_SUITE_P(Each, OpenRefused, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST_P(OpenRefused, TheHostIsToldTheDataFolderAndItsProblem) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    ASSERT_TRUE(disk.mount(library()));
    // A library made before, as the user's is.
    ASSERT_TRUE(open());
    qzClose();
    if (GetParam().trouble == Trouble::Full)
        disk.fill();
    else
        ASSERT_TRUE(disk.setReadOnly(true));

    EXPECT_FALSE(open());
    const std::string said = "the data folder \"" + library().string() + "\" is " + GetParam().said + " - not opened";
    EXPECT_TRUE(logged(said)) << "the host was not told: " << said;

    // Once the folder takes files, the library opens.
    if (GetParam().trouble == Trouble::Full)
        disk.empty();
    else
        ASSERT_TRUE(disk.setReadOnly(false));
    EXPECT_TRUE(open());
    qzClose();
}

}  // namespace
}  // namespace qz::test
