// A question answered while a folder's notice waits behind it, over the real window and core: the
// photo folder is renamed away while the session question or the import question is up, and the
// question is answered with "No session". The sheet that goes reads only its own notice: Qt prints
// no warning at all, and the folder's notice follows with its own sheet; with grabs.
#include <gtest/gtest.h>

#include <QQuickItem>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/import_fixture.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;

// Every warning Qt prints while it stands, whatever prints it; passed on to the handler before.
class Warnings {
public:
    Warnings() { s_previous = qInstallMessageHandler(&Warnings::keep); }
    ~Warnings() { qInstallMessageHandler(s_previous); }
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;
    std::vector<std::string> seen() const {
        std::lock_guard lock(s_mutex);
        return s_seen;
    }

private:
    static void keep(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        // The headless platform's own note that it cannot raise the window, which every notice asks.
        if (type != QtDebugMsg && type != QtInfoMsg && message != QLatin1String("This plugin does not support raise()")) {
            std::lock_guard lock(s_mutex);
            s_seen.push_back(message.toStdString());
        }
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline std::mutex s_mutex;
    static inline std::vector<std::string> s_seen;
};

enum class Question { session, import };

class SheetOverNotice : public testing::TestWithParam<Question> {
protected:
    // Starts with the question up: the session question of the virtual camera, or the import
    // question of a folder of three photos added on the import page.
    void askTheQuestion() {
        if (GetParam() == Question::session) {
            ASSERT_TRUE(harness.start());  // the session question is asked by default
            ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("SessionAskSheet")); }));
            return;
        }
        harness.defaults().setInteger("sessionAtStart", 1);  // no session question
        harness.volumes = std::make_unique<test::FakeVolumes>();
        ASSERT_TRUE(harness.start({"tambri"}));
        harness.click(harness.item("mode-Import"));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("AddFolder")); }));
        const fs::path trip = harness.home() / "Trip";
        fs::create_directories(trip);
        for (int i = 1; i <= 3; ++i)
            fs::copy_file(TAMBRI_SAMPLES_DIR "/SAMPLE_000" + std::to_string(i) + ".JPG",
                          trip / ("IMG_100" + std::to_string(i) + ".JPG"));
        auto panel = std::make_unique<test::FakeFolderPanel>();
        panel->answer = trip.string();
        harness.model().setFolderChooser(std::move(panel));
        harness.click(harness.item("AddFolder"));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("ImportNewPhotos")); }));
        harness.click(harness.item("ImportNewPhotos"));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("ImportAskSheet")); }));
    }
    const char* sheet() const { return GetParam() == Question::session ? "SessionAskSheet" : "ImportAskSheet"; }
    const char* noSession() const { return GetParam() == Question::session ? "way-No session" : "ImportNone"; }

    ViewHarness harness;
};

TEST_P(SheetOverNotice, AnsweredItGoesWithoutAWordAndTheFoldersNoticeFollows) {
    ASSERT_NO_FATAL_FAILURE(askTheQuestion());
    harness.settle();
    const fs::path folder = harness.model().session().photoDir();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(fs::is_directory(folder));

    // The folder goes: its notice waits behind the question, which stays.
    fs::rename(folder, folder.parent_path() / "Away");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().camera().folderProblem(); }));
    harness.settle();
    ASSERT_TRUE(ViewHarness::seen(harness.item(sheet())));
    harness.grab(std::string("question-over-folder-notice-") + (GetParam() == Question::session ? "session" : "import"));

    const Warnings warnings;
    harness.click(harness.item(noSession()));
    const QString title = "The photo folder " + QString::fromStdString(folder.string()) + " is missing";
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        QQuickItem* keeping = harness.item("KeepingSheet");
        return keeping && ViewHarness::seen(keeping) && textOf(harness.item("KeepingTitle")) == title;
    })) << textOf(harness.item("KeepingTitle")).toStdString();
    harness.settle();
    EXPECT_TRUE(ViewHarness::waitFor([&] { return !ViewHarness::seen(harness.item(sheet())); }))
        << "the question's sheet is gone";
    EXPECT_EQ(warnings.seen(), std::vector<std::string>{});
    harness.grab(std::string("folder-notice-after-") + (GetParam() == Question::session ? "session" : "import"));
}

INSTANTIATE_TEST_SUITE_P(Each, SheetOverNotice, testing::Values(Question::session, Question::import),
                         [](const testing::TestParamInfo<Question>& instance) {
                             return instance.param == Question::session ? "SessionQuestion" : "ImportQuestion";
                         });

}  // namespace
}  // namespace tambri
