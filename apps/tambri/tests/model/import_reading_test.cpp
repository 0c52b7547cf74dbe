// Stopping and repeating the chosen source's reading, over the real core: a folder and a card by
// their id, the attached camera's card through its device, and nothing at all without a chosen
// source or, for the camera's card, without an attached camera.
#include <gtest/gtest.h>

#include "support/event_loop.h"
#include "support/import_fixture.h"
#include "support/virtual_cameras.h"

namespace tambri {
namespace {

using test::turnUntil;

class ImportReading : public test::ImportFixture {
protected:
    // A folder, a card and the attached camera's card on offer, each read or written as read.
    void offerAll() {
        start(false);
        requests->dropped.insert("ScanCard");
        requests->dropped.insert("StopCardImport");
        ASSERT_TRUE(turnUntil([&] { return model->session().attachedCamera().has_value(); }));
        model->setMode(Mode::importing);
        folderId = folder("Trip", 2);
        panel->answer = folderId;
        model->addImportFolder();
        ASSERT_TRUE(scanned(folderId));
        cardId = folder("Card", 1);
        volumes->set({{cardId, "CARD"}});
        ASSERT_TRUE(turnUntil([&] { return model->cardsMounted().size() == 1; }));
        model->openImport(QString::fromStdString(cardId));
        ASSERT_TRUE(scanned(cardId));
        ASSERT_TRUE(turnUntil([&] {
            model->refresh(false);
            for (const ImportSource& source : model->imports().sources())
                if (source.kind == ImportSource::Kind::camera)
                    cameraId = source.id;
            return !cameraId.empty();
        }));
        model->openImport(QString::fromStdString(cameraId));
        ASSERT_EQ(model->imports().chosen(), cameraId);
    }

    std::string folderId, cardId, cameraId;
};

TEST_F(ImportReading, EachKindOfSourceIsStoppedAndReadAgainByItsOwnRequest) {
    offerAll();
    const uint32_t device = test::attachedDevice(model->session());
    struct Case {
        std::string id;
        std::string stop, read;  // the ops sent
        std::string source;      // what they name; "" for a camera (the device)
        bool card;
    };
    for (const Case& c : std::vector<Case>{{folderId, "StopFileImport", "ScanFiles", folderId, false},
                                           {cardId, "StopFileImport", "ScanFiles", cardId, true},
                                           {cameraId, "StopCardImport", "ScanCard", "", false}}) {
        SCOPED_TRACE(c.id);
        model->imports().choose(c.id);
        requests->clear();
        model->stopReading();
        ASSERT_EQ(requests->sent().size(), 1u);
        EXPECT_EQ(requests->sent()[0].op, c.stop);
        EXPECT_EQ(requests->sent()[0].source, c.source);
        if (c.source.empty()) {
            EXPECT_EQ(requests->sent()[0].device, device);
        }
        requests->clear();
        model->readAgain();
        ASSERT_EQ(requests->sent().size(), 1u);
        EXPECT_EQ(requests->sent()[0].op, c.read);
        EXPECT_EQ(requests->sent()[0].source, c.source);
        EXPECT_EQ(requests->sent()[0].card, c.card);
        if (c.source.empty()) {
            EXPECT_EQ(requests->sent()[0].device, device);
        }
    }
}

TEST_F(ImportReading, ReadingAgainShowsTheFolderAsReadAnew) {
    offerAll();
    model->imports().choose(folderId);
    const int64_t before = sourceRow(folderId)->scannedAt;
    folder("Trip", 3);  // one file more
    model->readAgain();
    EXPECT_TRUE(turnUntil([&] {
        const std::optional<ImportSourceRow> row = sourceRow(folderId);
        return row && row->scannedAt != before && row->state == "done";
    }));
    model->refresh(false);
    EXPECT_TRUE(turnUntil([&] { return model->imports().all().size() == 3; }));
}

TEST_F(ImportReading, NothingIsSentWithoutAChosenSourceOrForACameraThatIsGone) {
    start(false);
    model->setMode(Mode::importing);
    ASSERT_FALSE(model->imports().source());
    requests->clear();
    model->stopReading();
    model->readAgain();
    EXPECT_TRUE(requests->sent().empty());

    // The camera's card still on offer after its camera went, as between two looks.
    test::pullOut();
    ASSERT_TRUE(turnUntil([&] { return !model->session().attachedCamera(); }));
    model->imports().offer({ImportSource{"camera:gone", ImportSource::Kind::camera, "Acme"}});
    ASSERT_TRUE(model->imports().source());
    requests->clear();
    model->stopReading();
    model->readAgain();
    EXPECT_TRUE(requests->sent().empty());
}

}  // namespace
}  // namespace tambri
