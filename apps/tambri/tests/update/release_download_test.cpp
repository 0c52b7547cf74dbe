// Downloading and proving a release archive against the TLS loopback server: only a complete body
// of the list's size becomes the archive, only an archive matching the list's SHA-256 and signed by
// the release key stays, and nothing of a failed or cancelled download is left behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <filesystem>
#include <functional>

#include "support/event_loop.h"
#include "support/release_server.h"
#include "support/update_model_rig.h"
#include "update/release_client.h"
#include "update/release_download.h"
#include "update/release_verify.h"
#include "update/update_signature.h"

namespace tambri {
namespace {

using Stage = UpdatesModel::Stage;

constexpr const char* kArchivePath = "/r/tambri_1_5_0.tar.xz";

// Tests with a single download share `releases`. Tests that loop over cases make a server for each
// case instead, because the faults, requests and leftover files of one case would otherwise reach
// the next.
class ReleaseDownloading : public ::testing::Test {
protected:
    // A model that has found 1.5.0 with `served` as its archive, `listed` the bytes the list describes.
    std::unique_ptr<UpdatesModel> foundModel(const QByteArray& listed, const QByteArray& served) {
        // releaseList also serves the archive it describes, with its signature, so putArchive has
        // to come after it: the later call decides what is served, while size and digest in the
        // list stay those of `listed`.
        releases.putList(releases.releaseList("1.5.0", kArchivePath, listed));
        releases.putArchive(kArchivePath, served);
        auto model = test::startedModel(releases);
        EXPECT_EQ(model->stage(), Stage::found);
        return model;
    }
    // A model whose download has written a buffer of its archive, which then stops coming; none
    // when it did not get that far.
    std::unique_ptr<UpdatesModel> stalledDownload() {
        // The list describes 262144 bytes and the fault sends 131072 of them, so the download
        // cannot complete by itself. Waiting for only 65536 in the part file leaves a buffer of
        // room for bytes received but not yet written.
        const QByteArray archive = test::ReleaseServer::archiveBytes(4 * 65536);
        auto model = foundModel(archive, archive);
        releases.server.addFault(qz::test::RouteFault{
            .path = kArchivePath, .status = 200, .body = archive.toStdString(), .stallAfterBytes = 2 * 65536});
        model->downloadUpdate();
        const QString part = releases.updatesFolder() + "/tambri_1_5_0.tar.xz.part";
        if (!test::turnUntil([&] { return QFileInfo(part).size() >= 65536; }))
            return nullptr;
        return model;
    }
    // Hidden files count too, so a leftover under a dotted name is seen. Names come sorted, which
    // comparing with a whole list needs, and a folder that does not exist gives an empty list.
    QStringList updatesFiles() const {
        return QDir(releases.updatesFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    test::ReleaseServer releases;
};

TEST_F(ReleaseDownloading, ACompleteSignedArchiveIsReady) {
    // The edges of reading in buffers of 65536: less than one buffer, exactly three (196608 bytes)
    // with no rest, and an empty archive, which has no body but still has to be verified and
    // become ready.
    for (const qsizetype size : {qsizetype{1000}, qsizetype{3 * 65536}, qsizetype{0}}) {
        test::ReleaseServer server;
        const QByteArray archive = test::ReleaseServer::archiveBytes(size);
        server.putList(server.releaseList("1.5.0", kArchivePath, archive));
        auto model = test::startedModel(server);
        ASSERT_EQ(model->stage(), Stage::found) << size;
        model->downloadUpdate();
        EXPECT_EQ(model->stage(), Stage::downloading);
        EXPECT_TRUE(model->downloadRunning());
        ASSERT_TRUE(test::downloadEnds(*model));
        EXPECT_EQ(model->stage(), Stage::ready) << size;
        EXPECT_EQ(model->fetched(), size);
        // verifying() still holds once the archive is ready, so it cannot be read alone as a check
        // in progress; the stage tells the two apart.
        EXPECT_TRUE(model->verifying());
        // The part file is gone and the signature is kept beside the archive, where a later check
        // can prove the archive again without fetching it.
        EXPECT_EQ(QDir(server.updatesFolder()).entryList(QDir::Files, QDir::Name),
                  (QStringList{"tambri_1_5_0.tar.xz", "tambri_1_5_0.tar.xz.sig"}));
    }
}

TEST_F(ReleaseDownloading, AnIncompleteAnswerLeavesNothing) {
    const QByteArray archive = test::ReleaseServer::archiveBytes(70000);
    struct Case {
        const char* what;
        QByteArray served;
        int status;
    };
    // Against 70000 listed bytes the first three serve 69999, 70001 and 135536. The others serve
    // exactly the right bytes under another status, so only the status can fail them; 206 is
    // refused although it is a success code. Status 0 means no fault: the archive is served as
    // put.
    const Case cases[] = {
        {"short", archive.left(69999), 0}, {"long", archive + "x", 0}, {"long by a buffer", archive + QByteArray(65536, 'x'), 0},
        {"206", archive, 206},             {"404", archive, 404},       {"500", archive, 500},
    };
    for (const Case& c : cases) {
        test::ReleaseServer server;
        server.putList(server.releaseList("1.5.0", kArchivePath, archive));
        server.putArchive(kArchivePath, c.served);
        if (c.status)
            server.server.addFault(qz::test::RouteFault{.path = kArchivePath, .status = c.status, .body = archive.toStdString()});
        auto model = test::startedModel(server);
        model->downloadUpdate();
        ASSERT_TRUE(test::downloadEnds(*model));
        EXPECT_EQ(model->stage(), Stage::failed) << c.what;
        EXPECT_EQ(model->note(), "The download was not complete.") << c.what;
        EXPECT_TRUE(QDir(server.updatesFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << c.what;
    }
}

TEST_F(ReleaseDownloading, AnyAnswerIsReadWithinABoundAndACutOneIsIncomplete) {
    const QByteArray archive = test::ReleaseServer::archiveBytes(4 * 65536);
    const std::string chunk(65536, 'x');
    struct Case {
        const char* what;
        qz::test::RouteFault fault;
    };
    // The endless answers show that reading stops by itself: with 262144 bytes listed, the fifth
    // chunk of the endless 200 is already past the size. The cut one ends after 65636 bytes, past
    // the first buffer, so there can be written data to remove.
    const Case cases[] = {
        {"404 without end", {.path = kArchivePath, .status = 404, .body = chunk, .endless = true}},
        {"500 without end", {.path = kArchivePath, .status = 500, .body = chunk, .endless = true}},
        {"200 without end", {.path = kArchivePath, .status = 200, .body = chunk, .endless = true}},
        {"cut", {.path = kArchivePath, .status = 200, .body = archive.toStdString(), .closeAfterBytes = 65536 + 100}},
    };
    for (const Case& c : cases) {
        test::ReleaseServer server;
        server.putList(server.releaseList("1.5.0", kArchivePath, archive));
        server.server.addFault(c.fault);
        auto model = test::startedModel(server);
        ASSERT_EQ(model->stage(), Stage::found) << c.what;
        model->downloadUpdate();
        ASSERT_TRUE(test::downloadEnds(*model)) << c.what;
        EXPECT_EQ(model->stage(), Stage::failed) << c.what;
        EXPECT_EQ(model->note(), "The download was not complete.") << c.what;
        EXPECT_TRUE(QDir(server.updatesFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << c.what;
    }
}

// An answer other than 200 ends the download at its headers, whatever body follows or does not; a
// redirect is followed there. The guard of downloadEnds is a third of the transfer limit, which a
// download waiting for the body would run into.
TEST_F(ReleaseDownloading, AnswersOtherThan200EndAtTheirHeaders) {
    const QByteArray archive = test::ReleaseServer::archiveBytes(4 * 65536);
    const std::string chunk(65536, 'x');
    struct Case {
        const char* what;
        // A function rather than a value, because some redirects name the server's own address,
        // which is known only once the case's server exists.
        std::function<qz::test::RouteFault(const test::ReleaseServer&)> fault;
        Stage after;
    };
    const Case cases[] = {
        {"404 with headers only",
         [&](const test::ReleaseServer&) {
             return qz::test::RouteFault{.path = kArchivePath, .status = 404, .body = chunk, .stallAfterBytes = 0};
         },
         Stage::failed},
        {"302 without end, to itself",
         [&](const test::ReleaseServer& server) {
             // A redirect to its own address never reaches a 200, so following it has to come to
             // an end by itself and count as a failure.
             return qz::test::RouteFault{.path = kArchivePath, .status = 302, .body = chunk, .endless = true,
                                         .location = server.address(kArchivePath).toStdString()};
         },
         Stage::failed},
        {"302 without end, to the archive",
         [&](const test::ReleaseServer&) {
             // The one case that succeeds: the location is a bare path, resolved against the
             // address asked, and the endless body of the redirect has to be dropped for the
             // archive behind it.
             return qz::test::RouteFault{.path = "/moved", .status = 302, .body = chunk, .endless = true,
                                         .location = kArchivePath};
         },
         Stage::ready},
        {"302 with headers only, nowhere",
         [&](const test::ReleaseServer&) {
             return qz::test::RouteFault{.path = kArchivePath, .status = 302, .body = chunk, .stallAfterBytes = 0};
         },
         Stage::failed},
        {"302 to plain http",
         [&](const test::ReleaseServer& server) {
             QString plain = server.address(kArchivePath);
             plain.replace("https:", "http:");
             return qz::test::RouteFault{.path = kArchivePath, .status = 302, .body = chunk, .stallAfterBytes = 0,
                                         .location = plain.toStdString()};
         },
         Stage::failed},
    };
    for (const Case& c : cases) {
        test::ReleaseServer server;
        const qz::test::RouteFault fault = c.fault(server);
        // When the fault sits at /moved the list has to name /moved, or the download would go
        // straight to the archive and never meet the redirect. The archive the redirect leads to
        // stays at kArchivePath.
        const bool moved = fault.path == "/moved";
        server.putList(server.releaseList("1.5.0", moved ? "/moved" : kArchivePath, archive));
        server.putArchive(kArchivePath, archive);
        server.server.addFault(fault);
        auto model = test::startedModel(server);
        ASSERT_EQ(model->stage(), Stage::found) << c.what;
        model->downloadUpdate();
        ASSERT_TRUE(test::downloadEnds(*model)) << c.what;
        EXPECT_EQ(model->stage(), c.after) << c.what << model->note().toStdString();
        if (c.after == Stage::failed) {
            EXPECT_EQ(model->note(), "The download was not complete.") << c.what;
            EXPECT_TRUE(QDir(server.updatesFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << c.what;
        }
    }
}

// The signature's answer ends at its headers like the archive's: a 404 whose body trickles fails at
// once, and a redirect whose body trickles is followed at once.
TEST_F(ReleaseDownloading, TheSignaturesAnswerEndsAtItsHeaders) {
    const QByteArray archive = test::ReleaseServer::archiveBytes(5000);
    const std::string chunk(65536, 'x');
    struct Case {
        const char* what;
        qz::test::RouteFault fault;
        Stage after;
    };
    const std::string signature = std::string(kArchivePath) + ".sig";
    // A body of 65536 bytes at 16 bytes per 100 ms takes 4096 steps, nearly seven minutes, so a
    // client that read it to the end would be held up for that long.
    const Case cases[] = {
        {"404 trickling",
         {.path = signature, .status = 404, .body = chunk, .trickleInterval = std::chrono::milliseconds(100),
          .trickleBytes = 16},
         Stage::failed},
        {"302 trickling, to the signature",
         {.path = signature, .status = 302, .body = chunk, .trickleInterval = std::chrono::milliseconds(100),
          .trickleBytes = 16, .location = "/elsewhere.sig"},
         Stage::ready},
    };
    for (const Case& c : cases) {
        test::ReleaseServer server;
        server.putList(server.releaseList("1.5.0", kArchivePath, archive));
        // putArchive serves a signature next to the archive, here at /elsewhere.sig. It signs the
        // same bytes, so the redirected signature fits the archive from kArchivePath.
        server.putArchive("/elsewhere", archive);
        server.server.addFault(c.fault);
        auto model = test::startedModel(server);
        ASSERT_EQ(model->stage(), Stage::found) << c.what;
        model->downloadUpdate();
        ASSERT_TRUE(test::downloadEnds(*model)) << c.what;
        EXPECT_EQ(model->stage(), c.after) << c.what << model->note().toStdString();
    }
}

TEST_F(ReleaseDownloading, TheModelGoesWhileItsDownloadRuns) {
    auto model = stalledDownload();
    ASSERT_TRUE(model);
    model.reset();
    ASSERT_TRUE(test::turnQueued());  // anything queued lands first
    EXPECT_TRUE(updatesFiles().isEmpty());
}

TEST_F(ReleaseDownloading, CancelGoesBackToFoundAndLeavesNothing) {
    auto model = stalledDownload();
    ASSERT_TRUE(model);
    // All that follows is checked without turning the event loop, so the cancel has taken effect,
    // part file included, by the time this call returns. The note stays empty because a cancel is
    // no failure.
    model->cancelDownload();
    EXPECT_EQ(model->stage(), Stage::found);
    EXPECT_FALSE(model->downloadRunning());
    EXPECT_TRUE(model->note().isEmpty());
    EXPECT_TRUE(updatesFiles().isEmpty());
}

TEST_F(ReleaseDownloading, AnArchiveThatIsNotOursIsDiscarded) {
    const QByteArray archive = test::ReleaseServer::archiveBytes(5000);
    // A missing signature, one by another key and one over other bytes all end in this same note;
    // only a digest that differs has its own.
    const QString notSigned = "The download is not signed by Ostrabyn and was discarded.";
    struct Case {
        const char* what;
        // Runs after putList, so what it puts or faults takes the place of the good archive or
        // signature that releaseList served.
        std::function<void(test::ReleaseServer&)> spoil;
        QString note;
    };
    const Case cases[] = {
        {"digest differs",
         [&](test::ReleaseServer& r) {
             // The length stays 5000 and one byte changes, so the download is complete by size and
             // only the digest can refuse it.
             QByteArray other = archive;
             other[10] = 'z';
             r.putArchive(kArchivePath, other);
         },
         "The download could not be verified and was discarded."},
        {"no signature",
         [&](test::ReleaseServer& r) {
             r.server.addFault(qz::test::RouteFault{.path = std::string(kArchivePath) + ".sig", .status = 404});
         },
         notSigned},
        {"foreign signature",
         [&](test::ReleaseServer& r) {
             r.server.putReleaseFile(std::string(kArchivePath) + ".sig",
                                     Updates::signBytes(archive, Updates::makeKeyPair().secretKey).toStdString());
         },
         notSigned},
        {"signature of other bytes",
         [&](test::ReleaseServer& r) {
             // The key is the right one here and the bytes are not: the signature covers 5001
             // bytes, one more than the archive served.
             r.server.putReleaseFile(std::string(kArchivePath) + ".sig",
                                     Updates::signBytes(archive + "x", r.keys.secretKey).toStdString());
         },
         notSigned},
    };
    for (const Case& c : cases) {
        test::ReleaseServer server;
        server.putList(server.releaseList("1.5.0", kArchivePath, archive));
        c.spoil(server);
        auto model = test::startedModel(server);
        model->downloadUpdate();
        ASSERT_TRUE(test::downloadEnds(*model));
        EXPECT_EQ(model->stage(), Stage::failed) << c.what;
        EXPECT_EQ(model->note(), c.note) << c.what;
        EXPECT_TRUE(QDir(server.updatesFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << c.what;
    }
}

TEST_F(ReleaseDownloading, TheDigestIsCheckedBeforeTheSignature) {
    // A digest that differs is reported as such even when the signature is missing too.
    const QByteArray archive = test::ReleaseServer::archiveBytes(100);
    // Updates::verify is called directly on a file laid out by hand, with no model and no
    // download, so the test makes sure of the updates folder itself.
    Updates::Release release = releases.release("1.5.0", kArchivePath, archive);
    QDir().mkpath(releases.updatesFolder());
    QFile file(Updates::installerPath(releases.trust, release));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // These are 101 bytes against 100 listed, with no .sig beside them, so both checks would fail.
    // The message shows which one came first.
    file.write(archive + "!");
    file.close();
    // verify returns a failure, or nothing when the archive proves good. The empty Failure turns
    // an unexpected success into a message that does not match, instead of an access to an empty
    // optional.
    EXPECT_EQ(Updates::verify(releases.trust, release).value_or(Updates::Failure{}).message,
              "The download could not be verified and was discarded.");
    EXPECT_FALSE(file.exists());
}

TEST_F(ReleaseDownloading, AnAbsentArchiveIsNotFetchedWithoutAsking) {
    const QByteArray archive = test::ReleaseServer::archiveBytes(100);
    // Both answers come without any request: one release has no archive on disk, the other is no
    // release at all.
    EXPECT_FALSE(Updates::isFetched(releases.trust, releases.release("1.5.0", kArchivePath, archive)));
    EXPECT_FALSE(Updates::isFetched(releases.trust, std::nullopt));
    EXPECT_TRUE(releases.server.requests().empty());
}

TEST_F(ReleaseDownloading, AFailedDownloadCanBeTriedAgain) {
    const QByteArray archive = test::ReleaseServer::archiveBytes(70000);
    auto model = foundModel(archive, archive.left(100));
    model->downloadUpdate();
    ASSERT_TRUE(test::downloadEnds(*model));
    ASSERT_EQ(model->stage(), Stage::failed);
    // After the failure fetched() keeps the 100 bytes that arrived and the release is still
    // offered, so the next downloadUpdate works without a new check.
    EXPECT_EQ(model->fetched(), 100);
    EXPECT_TRUE(model->offered());
    releases.putArchive(kArchivePath, archive);
    model->downloadUpdate();
    // The count is back at 0 before the event loop turns: the second try fetches the whole archive
    // and does not resume after the first 100 bytes.
    EXPECT_EQ(model->fetched(), 0);
    ASSERT_TRUE(test::downloadEnds(*model));
    EXPECT_EQ(model->stage(), Stage::ready);
    EXPECT_EQ(model->note(), "The download was not complete.");  // only a check empties it
}

TEST_F(ReleaseDownloading, AnUpdatesFolderThatIsALinkIsRemovedNotFollowed) {
    const QByteArray archive = test::ReleaseServer::archiveBytes(1000);
    auto model = foundModel(archive, archive);
    const std::filesystem::path elsewhere = releases.folder / "elsewhere";
    std::filesystem::create_directories(elsewhere / "inner");
    QFile kept(QString::fromStdString((elsewhere / "inner" / "photo.jpg").string()));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    // The link can be made only where nothing exists. rmdir removes a folder only when it is
    // empty, and create_directory_symlink throws if one is still there.
    QDir().rmdir(releases.updatesFolder());
    std::filesystem::create_directory_symlink(elsewhere, releases.updatesFolder().toStdString());
    model->downloadUpdate();
    ASSERT_TRUE(test::downloadEnds(*model));
    EXPECT_EQ(model->stage(), Stage::ready);
    EXPECT_FALSE(QFileInfo(releases.updatesFolder()).isSymLink());
    EXPECT_TRUE(kept.exists());
}

TEST_F(ReleaseDownloading, OnlyTheUpdatesFolderIsEmptied) {
    const QByteArray archive = test::ReleaseServer::archiveBytes(1000);
    auto model = foundModel(archive, archive);
    const std::filesystem::path elsewhere = releases.folder / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    QFile kept(QString::fromStdString((elsewhere / "photo.jpg").string()));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    QDir().mkpath(releases.updatesFolder() + "/old");
    // The link sits inside a real subfolder, so removing `old` has to go down into it and take
    // away the link there without entering `elsewhere`.
    std::filesystem::create_directory_symlink(elsewhere, releases.updatesFolder().toStdString() + "/old/link");
    // A download clears the log as well, whereas the start of the model leaves install.log where
    // it is.
    QFile log(releases.updatesFolder() + "/install.log");
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    model->downloadUpdate();
    ASSERT_TRUE(test::downloadEnds(*model));
    EXPECT_EQ(updatesFiles(), (QStringList{"tambri_1_5_0.tar.xz", "tambri_1_5_0.tar.xz.sig"}));
    EXPECT_FALSE(QFileInfo::exists(releases.updatesFolder() + "/old"));
    EXPECT_TRUE(kept.exists());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString((releases.folder / "data").string())));
}

// Progress by a clock the test turns: at most one report per 200 ms of it, and one at the end.
TEST_F(ReleaseDownloading, ProgressAtMostEveryFifthOfASecondAndAtTheEnd) {
    struct Case {
        const char* what;
        int64_t stepMs;
        qsizetype size;
        QList<qint64> reports;
    };
    const qint64 b = 65536;
    // In the first case two steps make 300 ms, past the 200, so a report follows every second
    // buffer and the last one brings the odd 10 bytes. With no time passing only the report at the
    // end remains. With whole buffers the clock's last report and the one at the end carry the
    // same count, hence 4 * b twice. At 250 ms each buffer is reported, then the end.
    const Case cases[] = {
        {"150 ms a buffer", 150, 5 * b + 10, {2 * b, 4 * b, 5 * b + 10}},
        {"no time passes", 0, 5 * b + 10, {5 * b + 10}},
        {"whole buffers", 150, 4 * b, {2 * b, 4 * b, 4 * b}},
        {"250 ms a buffer", 250, 2 * b, {b, 2 * b, 2 * b}},
    };
    for (const Case& c : cases) {
        test::ReleaseServer server;
        const QByteArray archive = test::ReleaseServer::archiveBytes(c.size);
        // The returned list is not needed: the call is made because it serves the archive and its
        // signature. The download is then driven directly, without a model or a check.
        server.releaseList("1.5.0", kArchivePath, archive);
        QNetworkAccessManager* client = Updates::makeClient(nullptr);
        ReleaseDownload download(*client, server.trust, server.release("1.5.0", kArchivePath, archive));
        int64_t now = 0;
        // Each reading moves the time on by one step, so the reports depend on how often the
        // download reads its clock and not on the speed of the machine.
        download.clockMs = [&] { return now += c.stepMs; };
        QList<qint64> reports;
        bool ended = false;
        bool done = false;
        QObject::connect(&download, &ReleaseDownload::progress, [&](qint64 written) { reports.append(written); });
        QObject::connect(&download, &ReleaseDownload::finished, [&](bool ok, const QString&, bool) {
            ended = true;
            done = ok;
        });
        download.start();
        ASSERT_TRUE(test::turnUntil([&] { return ended; }));
        EXPECT_TRUE(done) << c.what;
        EXPECT_EQ(reports, c.reports) << c.what;
        delete client;
    }
}

}  // namespace
}  // namespace tambri
