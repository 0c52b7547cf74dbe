// Quitting in the middle of a folder import ends the program every time: the window's close and
// Ctrl+Q through the window's keys, rounds in a row, and a close that a window shown right after
// (the main one brought forward by a notice, or any other) would once have taken back. The window
// is gone within a second of the close and stays gone, the event loop ends, and the core closes
// after, without a window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "support/import_fixture.h"
#include "support/jpeg_files.h"
#include "support/library_reads.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::ViewHarness;
using Clock = std::chrono::steady_clock;

enum class Way { close, ctrlQ, closeThenForward, closeThenAnotherWindow };

struct QuitCase {
    const char* name;
    Way way;
    int rounds = 1;
};

void PrintTo(const QuitCase& row, std::ostream* out) { *out << row.name; }

// A row's rounds; TAMBRI_TEST_QUIT_ROUNDS asks for more of each.
int rounds(const QuitCase& row) { return std::max(row.rounds, qEnvironmentVariableIntValue("TAMBRI_TEST_QUIT_ROUNDS")); }

constexpr int kPhotos = 300;

class QuitDuringImport : public testing::TestWithParam<QuitCase> {
protected:
    // One folder of small camera JPEGs for every round: each round copies it into its own home.
    static void SetUpTestSuite() {
        photos = new test::TempFolder;
        for (int i = 1; i <= kPhotos; ++i)
            ASSERT_TRUE(test::writeJpeg(photos->path() / ("IMG_" + std::to_string(1000 + i) + ".JPG"), 640, 480));
    }
    static void TearDownTestSuite() {
        delete photos;
        photos = nullptr;
    }
public:
    static test::TempFolder* photos;
};

test::TempFolder* QuitDuringImport::photos = nullptr;

// What one round saw; the waits are bounded, so a lost quit reads as "no end".
struct Round {
    bool midImport = false;     // the import was running as the close came
    bool ended = false;         // the event loop ended
    int64_t goneAfterMs = -1;   // from the close to the window hidden
    bool goneAsTheLoopEnded = false;  // and not shown again since
    bool coreClosed = false;
    std::string photosIn;  // in the library once the core closed
    std::string failure;
};

Round quitDuringAnImport(Way way) {
    Round round;
    ViewHarness harness;
    harness.defaults().setInteger("sessionAtStart", 1);  // no session question in front
    if (!harness.start()) {
        round.failure = "did not start";
        return round;
    }
    const fs::path folder = harness.home() / "Pictures" / "Trip";
    fs::create_directories(folder);
    for (const fs::directory_entry& file : fs::directory_iterator(QuitDuringImport::photos->path()))
        fs::copy_file(file.path(), folder / file.path().filename());
    auto panel = std::make_unique<test::FakeFolderPanel>();
    panel->answer = folder.string();
    harness.model().setFolderChooser(std::move(panel));
    harness.model().setMode(Mode::importing);
    harness.settle();
    harness.model().addImportFolder();
    ImportModel& imports = harness.model().imports();
    if (!ViewHarness::waitFor([&] {
            const std::optional<ImportSource> source = imports.source();
            return source && source->state == "done" && imports.all().size() == size_t(kPhotos);
        })) {
        const std::optional<ImportSource> source = imports.source();
        round.failure = "the folder was not listed: " + (source ? source->id + " " + source->state : "no source") +
                        ", " + std::to_string(imports.all().size()) + " objects";
        return round;
    }
    harness.model().askImportOf({});
    if (!harness.model().notice() || harness.model().notice()->kind != Notice::Kind::importAsk) {
        round.failure = "no import question";
        return round;
    }
    harness.model().importWithoutSession(false, false);
    // Under way, as the window says it: the close comes as the first photos go in.
    if (!ViewHarness::waitFor([&] { return imports.plan().active; })) {
        const ImportPlan& plan = imports.plan();
        round.failure = "the import did not start: active " + std::to_string(plan.active) + ", done " +
                        std::to_string(plan.done) + ", imported " + std::to_string(plan.imported) + " of " +
                        std::to_string(plan.total);
        return round;
    }

    QQuickWindow* window = harness.window();
    std::optional<Clock::time_point> closedAt, hiddenAt;
    QObject::connect(window, &QWindow::visibleChanged, window, [&](bool visible) {
        if (!visible && !hiddenAt)
            hiddenAt = Clock::now();
    });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, window,
                     [&] { round.goneAsTheLoopEnded = hiddenAt.has_value() && !window->isVisible(); });
    QWindow another;
    QTimer::singleShot(0, window, [&] {
        round.midImport = imports.plan().active && imports.plan().done < kPhotos;
        closedAt = Clock::now();
        if (way == Way::ctrlQ) {
            QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
            return;
        }
        window->close();  // as the window manager's close button does
        if (way == Way::closeThenForward)
            emit harness.model().bringWindowForward();  // a notice, say, before the quit is delivered
        if (way == Way::closeThenAnotherWindow)
            another.show();
    });
    QObject bound;  // should the quit not come; it goes with the round
    QTimer::singleShot(20000, &bound, [] { QCoreApplication::exit(2); });
    round.ended = QCoreApplication::exec() == 0;
    if (closedAt && hiddenAt)
        round.goneAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(*hiddenAt - *closedAt).count();
    round.coreClosed = !harness.model().session().isOpen();
    round.photosIn = test::firstText(harness.model().session().databasePath(), "SELECT COUNT(*) FROM photos");
    harness.quit();
    return round;
}

TEST_P(QuitDuringImport, EndsTheProgramWithTheWindowGoneWithinASecond) {
    for (int i = 1; i <= rounds(GetParam()); ++i) {
        const Round round = quitDuringAnImport(GetParam().way);
        SCOPED_TRACE("round " + std::to_string(i) + ", " + round.photosIn + " photos in the library at the end");
        ASSERT_EQ(round.failure, "");
        EXPECT_TRUE(round.midImport) << "the import was over before the close";
        EXPECT_TRUE(round.ended) << "the program did not end";
        EXPECT_GE(round.goneAfterMs, 0) << "the window stayed";
        EXPECT_LT(round.goneAfterMs, 1000) << "the window went " << round.goneAfterMs << " ms after the close";
        EXPECT_TRUE(round.goneAsTheLoopEnded) << "the window came back";
        EXPECT_TRUE(round.coreClosed);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitDuringImport,
                         testing::Values(QuitCase{"TheWindowsClose", Way::close, 3},
                                         QuitCase{"CtrlQ", Way::ctrlQ, 3},
                                         QuitCase{"TheCloseWithTheWindowBroughtForwardRightAfter",
                                                  Way::closeThenForward},
                                         QuitCase{"TheCloseWithAnotherWindowShownRightAfter",
                                                  Way::closeThenAnotherWindow}),
                         [](const testing::TestParamInfo<QuitCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tambri
