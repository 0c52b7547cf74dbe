// Sessions, photo rows, a photo's detail, files, addable tags, live frames and devices, and the
// preview facts, each from the rows the query file gives, short ones and odd texts among them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/library_rows.h"
#include "link/photo_rows.h"

namespace tambri {
namespace {

// Separates the entries of a list held in one cell. It is a string of its own because a hex escape
// takes in all hex digits that follow: in "a\x1Fb" the b would become part of the escape.
const std::string kUs = "\x1F";

TEST(SessionRows, ReadTheirColumnsAndTitle) {
    // The cells are read by position, and the last one is split at the separator into two tags.
    const SessionRow studio = SessionRow::fromRow({"s1", "12", "Studio", "1700000000000000", "48", "a" + kUs + "b"});
    EXPECT_EQ(studio, (SessionRow{"s1", 12, "Studio", 1700000000000000, 48, {"a", "b"}}));
    EXPECT_EQ(studio.title(), "#12 Studio");
    // The row stops after the name, so the cells behind it take their defaults. An empty name
    // shows as "(unnamed)", and the number is printed even when it is 0 or negative, unlike in the
    // session texts of a photo's detail.
    EXPECT_EQ(SessionRow::fromRow({"s2", "3", ""}).title(), "#3 (unnamed)");
    EXPECT_EQ(SessionRow::fromRow({"s3", "-2", "Old"}).title(), "#-2 Old");
    const SessionRow none = SessionRow::fromRow({});
    EXPECT_EQ(none, SessionRow{});
    EXPECT_EQ(none.title(), "#0 (unnamed)");
}

// A full row of 21 cells. Positions 5, 6, 7, 11, 12 and 20 hold fillers that PhotoRow must not
// read; the test below changes exactly these and expects an equal result.
Row photoRow() {
    return {"p1", "IMG_0001.CR3", "1700000000000000", "6000", "4000", "x", "x", "x", "EOS R5", "/t/thumb.jpg", "4",
            "x", "x", "1", "/p/CAM_1/TB_000001-0a1b.cr3", "red" + kUs + "blue", "0123", "7", "Wedding",
            "1700000001000000", "page total"};
}

TEST(PhotoRows, ReadTheirColumnsAndIgnoreTheOthers) {
    const PhotoRow photo = PhotoRow::fromRow(photoRow());
    // The stored name is the last part of the path in position 14, and the serial "0123" stays
    // text, so its leading zero is kept.
    EXPECT_EQ(photo, (PhotoRow{"p1", "IMG_0001.CR3", 1700000000000000, 6000, 4000, "EOS R5", "/t/thumb.jpg", 4, true,
                               "TB_000001-0a1b.cr3", {"red", "blue"}, "0123", 7, "Wedding", 1700000001000000}));
    Row other = photoRow();
    for (const size_t unread : {5, 6, 7, 11, 12, 20})
        other[unread] = "anything else";
    EXPECT_EQ(PhotoRow::fromRow(other), photo);

    // Fourteen cells end with position 13, the culled mark, which is still read. The path at 14 is
    // gone, so the stored name falls back to the camera's file name, and the later fields are
    // empty or 0.
    Row short14 = photoRow();
    short14.resize(14);
    const PhotoRow shortPhoto = PhotoRow::fromRow(short14);
    EXPECT_EQ(shortPhoto.storedName, "IMG_0001.CR3");
    EXPECT_TRUE(shortPhoto.tags.empty());
    EXPECT_EQ(shortPhoto.cameraSerial, "");
    EXPECT_EQ(shortPhoto.sessionNumber, 0);
    EXPECT_EQ(shortPhoto.sessionName, "");
    EXPECT_EQ(shortPhoto.recordedAt, 0);
    EXPECT_TRUE(shortPhoto.culled);
}

// Position 14, the stored path, is empty here, which makes the stored name fall back to the
// camera's file name. The state and its two byte counts sit in positions 18 to 20.
Row detailRow() {
    return {"p1",   "IMG_0001.CR3", "1700000000000000", "1700000001000000", "6000", "4000", "42", "not read",
            "EOS R5", "0123", "/d.jpg", "/t.jpg", "5", "0", "", "a", "4", "Studio", "downloading", "1500", "3000"};
}

TEST(PhotoDetails, ReadTheStateOfTheOriginalAndTheirTexts) {
    const PhotoDetail detail = PhotoDetail::fromRow(detailRow());
    EXPECT_EQ(detail.storedName, "IMG_0001.CR3");
    EXPECT_EQ(detail.seqnum, "42");
    EXPECT_EQ(detail.state, TransferState::downloading);
    EXPECT_EQ(detail.bytesDone, 1500);
    EXPECT_EQ(detail.bytesTotal, 3000);
    EXPECT_EQ(detail.camera(), "EOS R5 · 0123");
    EXPECT_EQ(detail.session(), "#4 Studio");
    // A camera without a serial is kept under "0": none, and the model alone.
    Row noSerial = detailRow();
    noSerial[9] = "0";
    EXPECT_EQ(PhotoDetail::fromRow(noSerial).cameraSerial, "");
    EXPECT_EQ(PhotoDetail::fromRow(noSerial).camera(), "EOS R5");

    struct Case {
        std::string state;
        TransferState read;
    };
    // The state text must match exactly, including case and spaces. Anything unknown reads as
    // waiting, so a new state in the query shows as waiting until it is added to the reader.
    for (const Case& c : std::vector<Case>{{"not wanted", TransferState::notWanted},
                                           {"here", TransferState::here},
                                           {"gone", TransferState::gone},
                                           {"", TransferState::waiting},
                                           {"Here", TransferState::waiting},
                                           {"here ", TransferState::waiting},
                                           {"uploading", TransferState::waiting}}) {
        Row row = detailRow();
        row[18] = c.state;
        EXPECT_EQ(PhotoDetail::fromRow(row).state, c.read) << c.state;
    }
    Row short18 = detailRow();
    // Eighteen cells end just before the state, and a missing state is treated like an unknown
    // one.
    short18.resize(18);
    const PhotoDetail shortDetail = PhotoDetail::fromRow(short18);
    EXPECT_EQ(shortDetail.state, TransferState::waiting);
    EXPECT_EQ(shortDetail.bytesDone, 0);
    EXPECT_EQ(shortDetail.bytesTotal, 0);
    Row other = detailRow();
    other[7] = "something";
    EXPECT_EQ(PhotoDetail::fromRow(other), detail);
}

TEST(PhotoDetails, CameraAndSessionTextsAgreeWithThePreviewsWhereTheyShould) {
    struct Case {
        std::string model, serial;
        int64_t number;
        std::string name;
        std::string camera, detailSession, previewSession;
    };
    // The camera text joins model and serial with a dot when both are there and shows the one
    // alone otherwise. A session number of 0 or below is left out, so "Loose" stands by itself.
    // With neither number nor name the two types differ on purpose: "none" in the detail, an empty
    // text in the preview.
    const std::vector<Case> cases = {
        {"EOS R5", "0123", 4, "Studio", "EOS R5 · 0123", "#4 Studio", "#4 Studio"},
        {"", "0123", 4, "", "0123", "#4", "#4"},
        {"EOS R5", "", 0, "", "EOS R5", "none", ""},
        {"", "", 0, "Loose", "", "Loose", "Loose"},
        {"", "", -1, "", "", "none", ""},
    };
    for (const Case& c : cases) {
        PhotoDetail detail;
        detail.cameraModel = c.model;
        detail.cameraSerial = c.serial;
        detail.sessionNumber = c.number;
        detail.sessionName = c.name;
        PreviewFacts facts;
        facts.cameraModel = c.model;
        facts.cameraSerial = c.serial;
        facts.sessionNumber = c.number;
        facts.sessionName = c.name;
        EXPECT_EQ(detail.camera(), c.camera);
        EXPECT_EQ(facts.camera(), c.camera);
        EXPECT_EQ(detail.session(), c.detailSession);
        EXPECT_EQ(facts.session(), c.previewSession);
    }
}

TEST(PreviewFacts, DimensionsWithTheirMegapixels) {
    struct Case {
        int64_t width, height;
        std::string text;
    };
    // 4032 * 3024 is 12,192,768 pixels, shown as 12.2 MP, and a single pixel rounds to 0.0. If
    // either side is 0 or negative the whole text is empty.
    const std::vector<Case> cases = {
        {6000, 4000, "6000 × 4000 · 24.0 MP"},
        {1, 1, "1 × 1 · 0.0 MP"},
        {4032, 3024, "4032 × 3024 · 12.2 MP"},
        {0, 4000, ""},
        {6000, -1, ""},
    };
    for (const Case& c : cases) {
        PreviewFacts facts;
        facts.width = c.width;
        facts.height = c.height;
        EXPECT_EQ(facts.dimensions(), c.text);
    }
    // A point as the decimal mark whatever the locale says.
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = before ? before : "C";
    // Null means that the German locale isn't installed; the check is then left out and the test
    // still passes.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
        PreviewFacts facts;
        facts.width = 6000;
        facts.height = 4000;
        EXPECT_EQ(facts.dimensions(), "6000 × 4000 · 24.0 MP");
    }
    // The locale belongs to the whole process, so without this later tests would format numbers
    // with a comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(PhotoFilesAndTags, ReadTheirPositions) {
    // Positions 1, 3 and 4 are fillers that must not be read. The next row has one cell, and its
    // size and texts take their defaults.
    EXPECT_EQ(PhotoFile::fromRow({"original", "x", "2048", "x", "x", "/p/a.cr3", "IMG_1.CR3"}),
              (PhotoFile{"original", 2048, "/p/a.cr3", "IMG_1.CR3"}));
    EXPECT_EQ(PhotoFile::fromRow({"original-thumbnail"}), (PhotoFile{"original-thumbnail", 0, "", ""}));
    EXPECT_EQ(AddableTag::fromRow({"trip", "1700000000000000"}), (AddableTag{"trip", 1700000000000000}));
}

TEST(LiveFrames, FromRowsAndFromADetail) {
    const Row row = {"p1", "IMG_1.JPG", "5", "640", "480", "/d.jpg", "/t.jpg", "3", "", "1", "EOS R5", "cam-1", "0123",
                     "2", "Studio"};
    const LiveFrame frame = LiveFrame::fromRow(row);
    EXPECT_EQ(frame.storedName, "IMG_1.JPG");  // position 8 empty: the camera's file name
    EXPECT_EQ(frame.cameraUuid, "cam-1");
    EXPECT_TRUE(frame.culled);
    // A detail row has no camera uuid, so a frame made from one leaves it empty while the other
    // fields are carried over.
    const LiveFrame fromDetail = LiveFrame::fromDetail(PhotoDetail::fromRow(detailRow()));
    EXPECT_EQ(fromDetail.cameraUuid, "");
    EXPECT_EQ(fromDetail.uuid, "p1");
    EXPECT_EQ(fromDetail.displayPath, "/d.jpg");
    EXPECT_EQ(fromDetail.sessionName, "Studio");
}

TEST(LiveDevices, ReportCamerasOnlyForOne) {
    // The mark is compared with the exact text "1"; "2", "true" and a missing cell all read as
    // false.
    EXPECT_EQ(LiveDevice::fromRow({"Studio Mac", "1", "EOS R5"}), (LiveDevice{"Studio Mac", true, "EOS R5"}));
    EXPECT_FALSE(LiveDevice::fromRow({"a", "2"}).reportsCameras);
    EXPECT_FALSE(LiveDevice::fromRow({"a", "true"}).reportsCameras);
    EXPECT_EQ(LiveDevice::fromRow({"Phone"}), (LiveDevice{"Phone", false, ""}));
}

}  // namespace
}  // namespace tambri
