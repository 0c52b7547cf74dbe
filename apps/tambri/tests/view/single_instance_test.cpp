// The lock and the hand-over between two starts on one data folder, in one process: where they
// meet, what a later start is told, and the later start taking the lock from a holder that ended
// without answering; and the running window saying that photos handed over while its library is
// held were not taken.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "shell/single_instance.h"
#include "support/held_library.h"
#include "support/temp_folder.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;

using HandOver = SingleInstance::HandOver;

QString qtPath(const fs::path& path) { return QString::fromStdString(path.string()); }

// A later start's hand-over on a thread of its own, as another process would wait for it.
std::future<HandOver> handOverLater(SingleInstance& later, const QStringList& arguments) {
    return std::async(std::launch::async, [&later, arguments] { return later.handOver(arguments, "/photos"); });
}

bool ended(const std::future<HandOver>& handOver) {
    return handOver.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(SingleInstance, StartsMeetByTheFoldersRealPathWhicheverPathTheyCameBy) {
    test::TempFolder temp;
    fs::create_directories(temp / "share/Tambri");
    fs::create_directory_symlink(temp / "share", temp / "linked");
    SingleInstance first(qtPath(temp / "share/Tambri"));
    SingleInstance later(qtPath(temp / "linked/Tambri"));
    EXPECT_EQ(first.lockPath(), later.lockPath());
    EXPECT_EQ(first.socketPath(), later.socketPath());
    EXPECT_EQ(fs::path(first.socketPath().toStdString()).parent_path(), fs::canonical(temp / "share/Tambri"));
    ASSERT_TRUE(first.claim());
    EXPECT_FALSE(later.claim());
}

TEST(SingleInstance, ALaterStartWaitsForTheAnswerAndItsCommandLineArrives) {
    test::TempFolder temp;
    SingleInstance first(qtPath(temp / "Tambri"));
    ASSERT_TRUE(first.claim());
    QSignalSpy arrived(&first, &SingleInstance::startedAgain);
    SingleInstance later(qtPath(temp / "Tambri"));
    ASSERT_FALSE(later.claim());
    std::future<HandOver> handOver = handOverLater(later, {"--virtual-camera", "IMG_0001.JPG"});
    EXPECT_FALSE(ViewHarness::waitFor([&] { return ended(handOver); }, std::chrono::milliseconds(500)))
        << "answered before the running program could take it";

    first.answer([] { return true; });
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ended(handOver); }));
    EXPECT_EQ(handOver.get(), HandOver::taken);
    ASSERT_EQ(arrived.count(), 1) << "answered before the command line was taken";
    EXPECT_EQ(arrived.front().at(0).toStringList(), QStringList({"--virtual-camera", "IMG_0001.JPG"}));
    EXPECT_EQ(arrived.front().at(1).toString(), "/photos");
}

// Each start is answered with the core's state once the running program has taken its command
// line: not open, said, while the library stays out of reach; taken once the program, told of the
// start, has opened it.
TEST(SingleInstance, EachStartIsToldWhetherTheCoreIsOpenOnceTheRunningProgramHasTakenIt) {
    test::TempFolder temp;
    SingleInstance first(qtPath(temp / "Tambri"));
    ASSERT_TRUE(first.claim());
    bool coreOpen = false;
    bool opensWhenStartedAgain = false;
    first.answer([&] { return coreOpen; });
    QObject::connect(&first, &SingleInstance::startedAgain, &first, [&] { coreOpen = opensWhenStartedAgain; });
    QSignalSpy arrived(&first, &SingleInstance::startedAgain);
    SingleInstance later(qtPath(temp / "Tambri"));
    ASSERT_FALSE(later.claim());
    for (const bool opens : {false, true}) {
        SCOPED_TRACE(opens ? "opens" : "stays out of reach");
        opensWhenStartedAgain = opens;
        std::future<HandOver> handOver = handOverLater(later, {});
        ASSERT_TRUE(ViewHarness::waitFor([&] { return ended(handOver); }));
        EXPECT_EQ(handOver.get(), opens ? HandOver::taken : HandOver::coreNotOpen);
        EXPECT_EQ(arrived.count(), opens ? 2 : 1) << "the window comes forward each time";
    }
}

TEST(SingleInstance, AHolderThatEndsUnansweredLeavesTheLockToTheWaitingStart) {
    test::TempFolder temp;
    std::optional<SingleInstance> first(std::in_place, qtPath(temp / "Tambri"));
    ASSERT_TRUE(first->claim());
    SingleInstance later(qtPath(temp / "Tambri"));
    ASSERT_FALSE(later.claim());
    std::future<HandOver> handOver = handOverLater(later, {"IMG_0001.JPG"});
    // A program that quits stops answering first: the waiting start goes on waiting for the lock.
    first->stop();
    EXPECT_FALSE(fs::exists(first->socketPath().toStdString()));
    EXPECT_FALSE(ViewHarness::waitFor([&] { return ended(handOver); }, std::chrono::milliseconds(500)));
    first.reset();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ended(handOver); }));
    EXPECT_EQ(handOver.get(), HandOver::claimed);
    EXPECT_TRUE(fs::exists(later.socketPath().toStdString())) << "the start that took the lock listens";
    SingleInstance third(qtPath(temp / "Tambri"));
    EXPECT_FALSE(third.claim());
}

TEST(SingleInstance, AFolderTooLongForASocketAddressListensInThisUsersOwnFolder) {
    test::TempFolder temp;
    const fs::path folder = temp / std::string(120, 'x') / "Tambri";
    SingleInstance first(qtPath(folder));
    const fs::path socket = first.socketPath().toStdString();
    const fs::path own = "/tmp/tambri-" + std::to_string(::geteuid());
    EXPECT_EQ(socket.parent_path(), own);
    struct stat status = {};
    ASSERT_EQ(::lstat(own.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(first.lockPath().toStdString()).parent_path(), fs::canonical(folder));

    ASSERT_TRUE(first.claim());
    first.answer([] { return true; });
    QSignalSpy arrived(&first, &SingleInstance::startedAgain);
    SingleInstance later(qtPath(folder));
    EXPECT_EQ(later.socketPath(), first.socketPath());
    ASSERT_FALSE(later.claim());
    std::future<HandOver> handOver = handOverLater(later, {"IMG_0002.JPG"});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ended(handOver); }));
    EXPECT_EQ(handOver.get(), HandOver::taken);
    EXPECT_TRUE(ViewHarness::waitFor([&] { return arrived.count() == 1; }));
}

// The running window's library is held by another program: photos a later start hands over are
// not taken (that start is told so and ends failed), and the window says which under its start-up
// error, until the library opens.
TEST(SingleInstance, PhotosHandedOverWhileTheLibraryIsHeldAreSaidNotTakenInTheWindow) {
    ViewHarness harness;
    harness.defaults().setInteger("sessionAtStart", 0);
    test::HeldLibrary other(harness.home() / ".local/share/Tambri/local");
    ASSERT_TRUE(other.held());
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().startupError().empty(); }));
    // The running program's end of the hand-over, as the program wires it.
    const QString data = qtPath(harness.home() / ".local/share/Tambri");
    SingleInstance first(data);
    ASSERT_TRUE(first.claim());
    QObject::connect(&first, &SingleInstance::startedAgain, &harness.app(), &TambriApp::startedAgain);
    first.answer([&harness] { return harness.model().session().isOpen(); });
    SingleInstance later(data);
    ASSERT_FALSE(later.claim());

    const QString photo = TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG";
    std::future<HandOver> handOver = handOverLater(later, {"--virtual-camera", photo});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ended(handOver); }));
    EXPECT_EQ(handOver.get(), HandOver::coreNotOpen);
    harness.settle();
    QQuickItem* note = harness.item("EmptyStateNote");
    ASSERT_TRUE(note && ViewHarness::seen(note)) << "the window does not say the photo was not taken";
    EXPECT_EQ(textOf(note), "SAMPLE_0001.JPG was not taken, as the library is not open. Start Tambri with it "
                            "again once the library opens.");
    EXPECT_TRUE(ViewHarness::seen(harness.item("StartupError")));
    harness.grab("photo-handed-over-while-held");
    // Another start with another photo and the same one: both said, once each.
    handOver = handOverLater(later, {photo, TAMBRI_SAMPLES_DIR "/SAMPLE_0002.JPG"});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ended(handOver); }));
    EXPECT_EQ(handOver.get(), HandOver::coreNotOpen);
    harness.settle();
    EXPECT_EQ(textOf(note), "SAMPLE_0001.JPG and SAMPLE_0002.JPG were not taken, as the library is not open. "
                            "Start Tambri with them again once the library opens.");

    other.letGo();
    harness.click(harness.item("StartAgain"));
    harness.settle();
    ASSERT_TRUE(harness.model().session().isOpen());
    EXPECT_TRUE(harness.model().photosNotTaken().empty());
    EXPECT_FALSE(ViewHarness::seen(harness.item("StartupError")));
    EXPECT_TRUE(harness.model().pendingPhotos().empty()) << "a photo not taken was kept for later";
}

}  // namespace
}  // namespace tambri
