// The real program started twice on one library, offscreen and with no session bus: the second
// start hands its command line to the running program and ends with 0, whatever runtime folder
// either start was given, by whichever path it reaches the data folder, and while the first is
// still starting (saying that it waits); the running one comes forward and takes the photos it was
// handed. A running program whose library another program had opens it at a later start once free.
// A start while the running program ends is never handed to it: it waits for the library, saying
// so, and opens it once the ending program has let it go.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>

#include "link/credentials.h"
#include "link/defaults.h"
#include "link/session.h"
#include "support/library_reads.h"
#include "support/temp_folder.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::ViewHarness;

struct SecondStartCase {
    const char* name;
    bool firstHasRuntimeFolder = true;
    bool secondHasRuntimeFolder = true;
    bool secondThroughLink = false;  // its XDG data folder a link to the first's
    int holdFirstMs = 0;             // the first held this long before its window loads
};

void PrintTo(const SecondStartCase& row, std::ostream* out) { *out << row.name; }

class TwoStarts : public testing::Test {
protected:
    TwoStarts() {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
            environment.remove(name);
        environment.insert("HOME", QString::fromStdString(home.path().string()));
        place("XDG_DATA_HOME", ".local/share");
        place("XDG_CONFIG_HOME", ".config");
        place("XDG_CACHE_HOME", ".cache");
        place("", "run");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_QUICK_BACKEND", "software");
    }
    void place(const char* name, const char* folder) {
        const fs::path path = home / folder;
        fs::create_directories(path);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
        if (*name)
            environment.insert(name, QString::fromStdString(path.string()));
    }
    QProcessEnvironment environmentFor(bool runtimeFolder) const {
        QProcessEnvironment chosen = environment;
        if (runtimeFolder)
            chosen.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "run").string()));
        return chosen;
    }
    std::string photos() const { return test::firstText(library, "SELECT COUNT(*) FROM photos"); }
    // The first program, with a virtual camera, in its environment.
    void startFirst(const QProcessEnvironment& chosen) {
        first.setProcessEnvironment(chosen);
        first.start(TAMBRI_BINARY, {"--virtual-camera"});
        ASSERT_TRUE(first.waitForStarted(10000));
    }
    // Whether the first has said the line on its standard error so far.
    bool firstSays(const char* line) {
        firstSaid += first.readAllStandardError();
        return firstSaid.contains(line);
    }
    // Starts the program again with a photo to hand over and waits for it to end; its standard
    // error, or "did not end".
    QByteArray startAgain(const QProcessEnvironment& chosen, int& exitCode) {
        QProcess again;
        again.setProcessEnvironment(chosen);
        again.start(TAMBRI_BINARY, {"--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG"});
        if (!again.waitForFinished(60000))
            return "did not end";
        exitCode = again.exitCode();
        return again.readAllStandardError();
    }
    // Quits the first as the desktop does when the session ends: it ends well.
    void quitFirst() {
        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        ASSERT_TRUE(first.waitForFinished(30000));
        EXPECT_EQ(first.exitCode(), 0);
    }

    test::TempFolder home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const std::string library = (home / ".local/share/Tambri/local/tambri_db.sqlite").string();
    QProcess first;
    QByteArray firstSaid;
};

class SecondStart : public TwoStarts, public testing::WithParamInterface<SecondStartCase> {};

TEST_P(SecondStart, HandsItsCommandLineToTheRunningProgramAndEnds) {
    const SecondStartCase& given = GetParam();
    QProcessEnvironment firstEnvironment = environmentFor(given.firstHasRuntimeFolder);
    if (given.holdFirstMs > 0)
        firstEnvironment.insert("TAMBRI_TEST_HOLD_START_MS", QString::number(given.holdFirstMs));
    ASSERT_NO_FATAL_FAILURE(startFirst(firstEnvironment));
    if (given.holdFirstMs > 0) {
        ASSERT_TRUE(ViewHarness::waitFor([&] { return firstSays("held before the window loads"); },
                                         std::chrono::seconds(60)));
    } else {
        // Running once its library is open and readable.
        ASSERT_TRUE(ViewHarness::waitFor([&] { return photos() == "0"; }, std::chrono::seconds(60)));
    }

    QProcess second;
    QProcessEnvironment secondEnvironment = environmentFor(given.secondHasRuntimeFolder);
    if (given.secondThroughLink) {
        fs::create_directory_symlink(home / ".local/share", home / "linked-share");
        secondEnvironment.insert("XDG_DATA_HOME", QString::fromStdString((home / "linked-share").string()));
    }
    second.setProcessEnvironment(secondEnvironment);
    second.start(TAMBRI_BINARY, {"--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG"});
    ASSERT_TRUE(second.waitForStarted(10000));
    QByteArray secondSaid;
    if (given.holdFirstMs > 0) {
        EXPECT_FALSE(fs::exists(library)) << "the first was no longer starting as the second started";
        // The wait is said while it lasts, not once it is over.
        EXPECT_TRUE(ViewHarness::waitFor([&] {
            secondSaid += second.readAllStandardError();
            return secondSaid.contains("Waiting for Tambri to finish starting\u2026\n") ||
                   second.state() != QProcess::Running;
        }, std::chrono::seconds(60)));
        EXPECT_EQ(second.state(), QProcess::Running) << "the second said nothing while it waited: " << secondSaid.toStdString();
        EXPECT_TRUE(firstSays("held before the window loads") && !firstSays("started again"))
            << "the first was no longer starting as the second said it waited";
    }
    ASSERT_TRUE(second.waitForFinished(given.holdFirstMs + 60000)) << "the second start did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    secondSaid += second.readAllStandardError();
    EXPECT_EQ(second.exitCode(), 0) << secondSaid.toStdString();

    EXPECT_EQ(first.state(), QProcess::Running) << "the running program runs on";
    ASSERT_TRUE(ViewHarness::waitFor([&] { return photos() == "1"; }, std::chrono::seconds(60)))
        << "the handed-over photo did not reach the running program";
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return firstSays("started again - this window comes forward") || first.state() != QProcess::Running;
    }));
    EXPECT_TRUE(firstSays("started again - this window comes forward"));
    quitFirst();
}

INSTANTIATE_TEST_SUITE_P(
    Environments, SecondStart,
    testing::Values(SecondStartCase{"BothWithARuntimeFolder"},
                    SecondStartCase{"NeitherWithARuntimeFolder", false, false},
                    SecondStartCase{"OnlyTheFirstWithARuntimeFolder", true, false},
                    SecondStartCase{"OnlyTheSecondWithARuntimeFolder", false, true},
                    SecondStartCase{"TheSecondThroughALinkedDataFolder", true, true, true},
                    // Longer than a start used to wait for the running program's answer.
                    SecondStartCase{"TheFirstStillStarting", false, false, false, 8000}),
    [](const testing::TestParamInfo<SecondStartCase>& row) { return std::string(row.param.name); });

// The first program finds its library held by the core of another program (this test's). A start
// meanwhile is told so and ends with 1, the running window, which says why, coming forward, its
// photo not taken; once the other program has closed its core, the next start has the running
// program open the library, and ends with 0, its photo taken once.
TEST_F(TwoStarts, ARunningProgramWhoseLibraryWasHeldOpensItAtTheNextStartOnceFree) {
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    Session other({home / ".local/share/Tambri", home / "Pictures/Tambri", TAMBRI_RESOURCES_DIR}, defaults, credentials);
    ASSERT_TRUE(other.open(true, [] {})) << other.lastError();
    ASSERT_NO_FATAL_FAILURE(startFirst(environmentFor(false)));
    ASSERT_TRUE(
        ViewHarness::waitFor([&] { return firstSays("is open in another program"); }, std::chrono::seconds(60)));

    int exitCode = -1;
    QByteArray said = startAgain(environmentFor(false), exitCode);
    EXPECT_EQ(exitCode, 1) << said.toStdString();
    EXPECT_TRUE(said.contains("could not open it - its window says why")) << said.toStdString();
    EXPECT_TRUE(ViewHarness::waitFor([&] { return firstSays("started again - this window comes forward"); }));

    other.close();
    said = startAgain(environmentFor(false), exitCode);
    EXPECT_EQ(exitCode, 0) << said.toStdString();
    EXPECT_TRUE(ViewHarness::waitFor([&] { return photos() == "1"; }, std::chrono::seconds(60)))
        << "the photo handed over did not reach the library opened, or came more than once: " << photos()
        << " photos";
    EXPECT_EQ(first.state(), QProcess::Running);
    quitFirst();
    // The start told that the library was held ended failed: its photo was not taken as well.
    EXPECT_EQ(photos(), "1");
}

// The first is quit and held, its window gone, before its core closes (as a large import's close
// may hold it). A start meanwhile is told that it ends, says that it waits, and is not taken; once
// the first has ended, it runs itself: its library opens and its photo is taken, once.
TEST_F(TwoStarts, AStartWhileTheFirstEndsWaitsForTheLibraryAndOpensIt) {
    QProcessEnvironment firstEnvironment = environmentFor(true);
    firstEnvironment.insert("TAMBRI_TEST_HOLD_END_MS", "5000");
    ASSERT_NO_FATAL_FAILURE(startFirst(firstEnvironment));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return photos() == "0"; }, std::chrono::seconds(60)));
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return firstSays("held before the core closes"); }));

    QProcess second;
    second.setProcessEnvironment(environmentFor(true));
    second.start(TAMBRI_BINARY, {"--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG"});
    ASSERT_TRUE(second.waitForStarted(10000));
    QByteArray secondSaid;
    const auto secondSays = [&](const char* line) {
        secondSaid += second.readAllStandardError();
        return secondSaid.contains(line);
    };
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return secondSays("Waiting for the Tambri that is ending to let go of this library\u2026\n") ||
               second.state() != QProcess::Running;
    }, std::chrono::seconds(30))) << secondSaid.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running) << "the first ended before the second said it waited";
    EXPECT_EQ(second.state(), QProcess::Running) << "the second ended: " << secondSaid.toStdString();

    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(firstSays("started again")) << "the ending program took the start";
    // The second opens the library and takes its photo.
    EXPECT_TRUE(ViewHarness::waitFor([&] { return photos() == "1" || second.state() != QProcess::Running; },
                                     std::chrono::seconds(60)));
    EXPECT_EQ(photos(), "1");
    EXPECT_EQ(second.state(), QProcess::Running) << secondSaid.toStdString();
    ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
}

}  // namespace
}  // namespace tambri
