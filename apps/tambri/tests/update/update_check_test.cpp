// The update check against the TLS loopback server: a signed list is read, a newer release found,
// an archive already here proves ready; every failure of the list ends the same way.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "support/event_loop.h"
#include "support/release_server.h"
#include "support/update_model_rig.h"
#include "update/update_signature.h"
#include "update/wake_timer.h"

namespace tambri {
namespace {

using Stage = UpdatesModel::Stage;

const QString kCheckFailed = "The last check did not get through";

// startedModel returns once the first check has ended, so the lists and files that this check
// should meet have to be in place before it is called.
class UpdateCheck : public ::testing::Test {
protected:
    test::ReleaseServer releases;
    const QByteArray archive = test::ReleaseServer::archiveBytes(1000);
};

TEST_F(UpdateCheck, NothingNewerIsCurrent) {
    // A listed 1.4.2 is no update for the running copy: the check succeeds and sets its time, but
    // no release is kept from the list.
    releases.putList(releases.releaseList("1.4.2", "/r/tambri_1_4_2.tar.xz", archive));
    auto model = test::startedModel(releases);
    EXPECT_EQ(model->stage(), Stage::current);
    EXPECT_FALSE(model->release());
    EXPECT_TRUE(model->note().isEmpty());
    EXPECT_TRUE(model->checkedAt().isValid());
    EXPECT_FALSE(model->offered());
    // The list and its signature, nothing else.
    EXPECT_EQ(releases.server.requests().size(), 2u);
}

TEST_F(UpdateCheck, ANewerReleaseIsFound) {
    releases.putList(releases.releaseList("1.5.0", "/r/tambri_1_5_0.tar.xz", archive));
    auto model = test::startedModel(releases);
    EXPECT_EQ(model->stage(), Stage::found);
    EXPECT_EQ(model->release(), releases.release("1.5.0", "/r/tambri_1_5_0.tar.xz", archive));
    EXPECT_TRUE(model->offered());
    EXPECT_EQ(model->releaseName(), "1.5.0");
    EXPECT_EQ(model->releaseSize(), 1000);
    EXPECT_EQ(model->releaseChanges().size(), 1);
}

TEST_F(UpdateCheck, AnArchiveAlreadyHereIsReady) {
    releases.putList(releases.releaseList("1.5.0", "/r/tambri_1_5_0.tar.xz", archive));
    // Archive and signature are laid down as a finished download leaves them, before the model
    // starts, so its first check can prove them from disk.
    QDir().mkpath(releases.updatesFolder());
    QFile file(releases.updatesFolder() + "/tambri_1_5_0.tar.xz");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(archive);
    file.close();
    QFile signature(releases.updatesFolder() + "/tambri_1_5_0.tar.xz.sig");
    ASSERT_TRUE(signature.open(QIODevice::WriteOnly));
    signature.write(Updates::signBytes(archive, releases.keys.secretKey));
    signature.close();
    auto model = test::startedModel(releases);
    EXPECT_EQ(model->stage(), Stage::ready);
    EXPECT_EQ(releases.server.requests().size(), 2u);  // the archive was not fetched again
}

TEST_F(UpdateCheck, ADamagedArchiveGoesAtTheNextCheck) {
    releases.putList(releases.releaseList("1.5.0", "/r/tambri_1_5_0.tar.xz", archive));
    QDir().mkpath(releases.updatesFolder());
    const QString path = releases.updatesFolder() + "/tambri_1_5_0.tar.xz";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Still 1000 bytes, with only the last one changed, so the size matches the list. The check
    // removes the file and ends at found, from where the archive can be downloaded again.
    file.write(archive.left(999) + "!");
    file.close();
    auto model = test::startedModel(releases);
    EXPECT_EQ(model->stage(), Stage::found);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(UpdateCheck, PassedArchivesGoAtStart) {
    releases.putList(releases.releaseList("1.4.2", "/r/tambri_1_4_2.tar.xz", archive));
    QDir().mkpath(releases.updatesFolder());
    // Only the archive of 1.4.2 is removed. That of 1.5.0 stays although the list does not name
    // it, and so does install.log, which a download would clear.
    for (const char* name : {"tambri_1_4_2.tar.xz", "tambri_1_5_0.tar.xz", "install.log"}) {
        QFile file(releases.updatesFolder() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto model = test::startedModel(releases);
    EXPECT_EQ(QDir(releases.updatesFolder()).entryList(QDir::Files, QDir::Name),
              (QStringList{"install.log", "tambri_1_5_0.tar.xz"}));
}

TEST_F(UpdateCheck, ACopyNotSignedForReleaseNeverAsks) {
    struct Case {
        const char* what;
        bool key;
        bool manifest;
        bool goodSignature;
    };
    // Each case spoils one of the three things and leaves the other two good, so each fault alone
    // has to be enough to end at notInstalled.
    const Case cases[] = {{"no key", false, true, true}, {"no manifest", true, false, true}, {"bad manifest", true, true, false}};
    for (const Case& c : cases) {
        test::ReleaseServer server;
        server.putList(server.releaseList("1.5.0", "/r/tambri_1_5_0.tar.xz", archive));
        QDir().mkpath(server.updatesFolder());
        QFile passed(server.updatesFolder() + "/tambri_1_4_2.tar.xz");
        ASSERT_TRUE(passed.open(QIODevice::WriteOnly));
        passed.close();
        if (c.manifest)
            test::signRunningTree(server);
        if (!c.goodSignature) {
            // Has to follow signRunningTree, whose good signature it overwrites. The key is the
            // right one and the bytes are not. The file is closed, and so written out, when this
            // block ends, before the model starts.
            QFile signature(server.trust.runningTree + "/tambri.manifest.sig");
            ASSERT_TRUE(signature.open(QIODevice::WriteOnly));
            signature.write(Updates::signBytes("something else", server.keys.secretKey));
        }
        Updates::Trust trust = server.trust;
        if (!c.key)
            trust.publicKey.clear();
        UpdatesModel model(trust, nullptr);
        model.start();
        EXPECT_TRUE(test::turnUntil([&] { return model.stage() == Stage::notInstalled; })) << c.what;
        // Both calls have to do nothing in this stage. Queued events are let through before the
        // server is asked, so a request that was only on its way would still show.
        model.check();
        model.downloadUpdate();
        ASSERT_TRUE(test::turnQueued()) << c.what;
        EXPECT_EQ(model.stage(), Stage::notInstalled) << c.what;
        EXPECT_TRUE(server.server.requests().empty()) << c.what;
        // The passed archive stays too: a copy in this stage does not tidy the updates folder,
        // unlike the one in PassedArchivesGoAtStart.
        EXPECT_TRUE(QFile::exists(server.updatesFolder() + "/tambri_1_4_2.tar.xz")) << c.what;
    }
}

// Each way of spoiling the list, with the trust to check it by.
struct Spoilt {
    const char* what;
    // Has to run before the model is started: some of these change the list address in the
    // server's trust and not only what is served.
    std::function<void(test::ReleaseServer&, const QJsonObject& goodList)> spoil;
};

std::vector<Spoilt> spoilings() {
    return {
        {"wrong signature",
         [](test::ReleaseServer& r, const QJsonObject& list) {
             r.putList(QJsonDocument(list).toJson(), Updates::signBytes("other bytes", r.keys.secretKey));
         }},
        {"foreign signature",
         [](test::ReleaseServer& r, const QJsonObject& list) {
             const QByteArray bytes = QJsonDocument(list).toJson();
             r.putList(bytes, Updates::signBytes(bytes, Updates::makeKeyPair().secretKey));
         }},
        {"missing signature",
         [](test::ReleaseServer& r, const QJsonObject& list) {
             // The good list stays at its usual place. The second copy at the new address has no
             // signature put beside it, so the list itself can be fetched and only its signature
             // is missing.
             r.putList(list);
             r.trust.listAddress = r.address("/elsewhere/releases.json");
             r.server.putReleaseFile("/elsewhere/releases.json", QJsonDocument(list).toJson().toStdString());
         }},
        {"http address",
         [](test::ReleaseServer& r, const QJsonObject& list) {
             r.putList(list);
             // The good list is still served over TLS, so nothing but the scheme of the address
             // can cause the failure.
             r.trust.listAddress.replace("https://", "http://");
         }},
        {"redirect to http",
         [](test::ReleaseServer& r, const QJsonObject& list) {
             r.putList(list);
             // The target is the server's own list with the scheme changed. It is percent-encoded
             // to fit whole into the query of an address that itself keeps https, so TLS is lost
             // only at the redirect.
             const QString plain = QString(test::kListPath).prepend(r.address("").replace("https://", "http://"));
             r.trust.listAddress = r.address("/test/redirect?to=") + QUrl::toPercentEncoding(plain);
         }},
        {"404",
         [](test::ReleaseServer& r, const QJsonObject&) { r.trust.listAddress = r.address("/absent.json"); }},
        {"404 whose body trickles (ended at its headers)",
         [](test::ReleaseServer& r, const QJsonObject& list) {
             // At 16 bytes per 100 ms this body would take 4096 steps, nearly seven minutes, to
             // arrive.
             r.putList(list);
             r.server.addFault({.path = test::kListPath, .status = 404, .body = std::string(65536, 'x'),
                                .trickleInterval = std::chrono::milliseconds(100), .trickleBytes = 16});
         }},
        {"not an object",
         [](test::ReleaseServer& r, const QJsonObject&) {
             // The signature is good, so it is the shape of the JSON that is refused: an array
             // where an object is needed.
             const QByteArray bytes = "[1, 2, 3]";
             r.putList(bytes, Updates::signBytes(bytes, r.keys.secretKey));
         }},
        {"no address", [](test::ReleaseServer& r, const QJsonObject&) { r.trust.listAddress = "::"; }},
    };
}

TEST_F(UpdateCheck, AFailedFirstCheckIsUnchecked) {
    for (const Spoilt& spoilt : spoilings()) {
        test::ReleaseServer server;
        spoilt.spoil(server, server.releaseList("1.5.0", "/r/tambri_1_5_0.tar.xz", archive));
        auto model = test::startedModel(server);
        EXPECT_EQ(model->stage(), Stage::unchecked) << spoilt.what;
        EXPECT_EQ(model->note(), kCheckFailed) << spoilt.what;
        // Nothing is kept of the release the list described, and no time is set, so the failed
        // check does not pass for one that got through.
        EXPECT_FALSE(model->release()) << spoilt.what;
        EXPECT_FALSE(model->checkedAt().isValid()) << spoilt.what;
    }
}

TEST_F(UpdateCheck, AFailedCheckKeepsAKnownRelease) {
    const QJsonObject list = releases.releaseList("1.5.0", "/r/tambri_1_5_0.tar.xz", archive);
    releases.putList(list);
    auto model = test::startedModel(releases);
    ASSERT_EQ(model->stage(), Stage::found);
    const QDateTime checkedAt = model->checkedAt();
    // What the server then serves at the model's address.
    const std::vector<Spoilt> spoilings{
        {"wrong signature",
         [](test::ReleaseServer& r, const QJsonObject& good) {
             r.putList(QJsonDocument(good).toJson(), Updates::signBytes("other bytes", r.keys.secretKey));
         }},
        {"not an object",
         [](test::ReleaseServer& r, const QJsonObject&) {
             r.putList("\"text\"", Updates::signBytes("\"text\"", r.keys.secretKey));
         }},
        {"500",
         [](test::ReleaseServer& r, const QJsonObject& good) {
             r.putList(good);
             r.server.addFault(qz::test::RouteFault{.path = test::kListPath, .times = 1, .status = 500});
         }},
    };
    for (const Spoilt& spoilt : spoilings) {
        // One model goes through the cases in turn, so each starts from the release and the time
        // that the one before left in place.
        spoilt.spoil(releases, list);
        model->check();
        EXPECT_EQ(model->stage(), Stage::checking);
        ASSERT_TRUE(test::checkEnds(*model));
        EXPECT_EQ(model->stage(), Stage::found) << spoilt.what;
        EXPECT_EQ(model->note(), kCheckFailed) << spoilt.what;
        EXPECT_TRUE(model->release()) << spoilt.what;
        EXPECT_EQ(model->checkedAt(), checkedAt) << spoilt.what;
    }
}

TEST_F(UpdateCheck, ASuccessfulCheckEmptiesTheNote) {
    // The signature is over other bytes, so the first check fails and sets the note that the
    // second has to clear.
    releases.putList(QByteArray("{}"), Updates::signBytes("nope", releases.keys.secretKey));
    auto model = test::startedModel(releases);
    ASSERT_EQ(model->note(), kCheckFailed);
    releases.putList(releases.releaseList("1.5.0", "/r/tambri_1_5_0.tar.xz", archive));
    model->check();
    ASSERT_TRUE(test::checkEnds(*model));
    EXPECT_EQ(model->stage(), Stage::found);
    EXPECT_TRUE(model->note().isEmpty());
}

TEST_F(UpdateCheck, NoSecondCheckWhileOneRunsOrWhileDownloading) {
    const QByteArray big = test::ReleaseServer::archiveBytes(4 * 65536);
    releases.putList(releases.releaseList("1.5.0", "/r/tambri_1_5_0.tar.xz", big));
    auto model = test::startedModel(releases);
    ASSERT_EQ(model->stage(), Stage::found);
    model->check();
    // Dropped, not queued: the server sees two requests for the list, one from the start and one
    // from this pair.
    model->check();
    ASSERT_TRUE(test::checkEnds(*model));
    EXPECT_EQ(releases.server.requestsTo(test::kListPath).size(), 2u);

    // The first of four buffers arrives and no more, which holds the stage at downloading while
    // check() is called.
    qz::test::RouteFault stall;
    stall.path = "/r/tambri_1_5_0.tar.xz";
    stall.status = 200;
    stall.body = big.toStdString();
    stall.stallAfterBytes = 65536;
    releases.server.addFault(stall);
    model->downloadUpdate();
    ASSERT_EQ(model->stage(), Stage::downloading);
    model->check();
    EXPECT_EQ(model->stage(), Stage::downloading);
    model->cancelDownload();
    EXPECT_EQ(releases.server.requestsTo(test::kListPath).size(), 2u);
}

TEST(UpdateSchedule, TheBootTimeTimerFiresAndRepeats) {
    // Turning the event loop needs an application, which this test makes sure of itself because it
    // has no fixture.
    test::ensureApplication();
    int fired = 0;
    WakeTimer timer([&] { ++fired; });
    ASSERT_TRUE(timer.start(1));
    // Two firings from one start show that the timer repeats; a single one would not.
    EXPECT_TRUE(test::turnUntil([&] { return fired >= 2; }));
}

}  // namespace
}  // namespace tambri
