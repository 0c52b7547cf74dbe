// The real program started twice on one library, offscreen and with no session bus: the second
// start hands its command line to the running program and ends; the running one comes forward and
// takes the photos it was handed.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <filesystem>

#include "support/library_reads.h"
#include "support/temp_folder.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::ViewHarness;

TEST(SecondStart, HandsItsCommandLineToTheRunningProgramAndEnds) {
    test::TempFolder home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(name);
    const auto place = [&](const char* name, const char* folder) {
        const fs::path path = home / folder;
        fs::create_directories(path);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
        environment.insert(name, QString::fromStdString(path.string()));
    };
    environment.insert("HOME", QString::fromStdString(home.path().string()));
    place("XDG_DATA_HOME", ".local/share");
    place("XDG_CONFIG_HOME", ".config");
    place("XDG_CACHE_HOME", ".cache");
    place("XDG_RUNTIME_DIR", "run");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QT_QUICK_BACKEND", "software");
    const std::string library = (home / ".local/share/Tambri/local/tambri_db.sqlite").string();
    const auto photos = [&] { return test::firstText(library, "SELECT COUNT(*) FROM photos"); };

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(TAMBRI_BINARY, {"--virtual-camera"});
    ASSERT_TRUE(first.waitForStarted(10000));
    // Running once its library is open and its socket listens.
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return fs::exists(library) && !QDir(QString::fromStdString((home / "run").string()))
                                           .entryList({"tambri-*.socket"}, QDir::System | QDir::Files)
                                           .isEmpty();
    }, std::chrono::seconds(60)));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return photos() == "0"; }, std::chrono::seconds(60)));

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(TAMBRI_BINARY, {"--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG"});
    ASSERT_TRUE(second.waitForFinished(20000)) << "the second start did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    EXPECT_EQ(first.state(), QProcess::Running) << "the running program runs on";
    ASSERT_TRUE(ViewHarness::waitFor([&] { return photos() == "1"; }, std::chrono::seconds(60)))
        << "the handed-over photo did not reach the running program";
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return first.readAllStandardError().contains("started again - this window comes forward") ||
               first.state() != QProcess::Running;
    }));
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace
}  // namespace tambri
