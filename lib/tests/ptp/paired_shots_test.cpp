// A RAW + JPEG shot of each vendor's simulated body, driven through qzlib.h, whichever file the
// body announces first: one photo, the raw file its original and the JPEG its preview, named as
// predicted, reaching the library as soon as both files are read.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "qzlib.h"
#include "support/canon_body.h"
#include "support/image_builders.h"
#include "support/nikon_body.h"
#include "support/sigma_body.h"
#include "support/sony_body.h"
#include "support/vendor_camera.h"

namespace qz::test {
namespace {

using Setting = std::pair<std::string, std::string>;

struct PairedShot {
    const char* name;
    std::function<std::unique_ptr<VendorBody>()> body;
    std::function<std::optional<std::vector<std::string>>()> layers;
    std::vector<Setting> awaited;  // states the body reaches on its own before the shot
    std::vector<Setting> written;  // settings written before the shot
    const char* original;          // the test data file of each kind
    const char* preview;
};

// Named in test names and failures by its case.
void PrintTo(const PairedShot& shot, std::ostream* out) { *out << shot.name; }

std::optional<std::vector<std::string>> canonLayers() {
    return std::vector<std::string>{readFile(std::filesystem::path(QZ_SHIPPED_PROFILE_DIR) / "canon.toml"),
                                    canonBodyProfileLayer()};
}

std::unique_ptr<VendorBody> canonBody(std::vector<CanonBodyOutput> outputs) {
    auto body = std::make_unique<CanonBody>();
    body->setImageFormat(std::move(outputs));
    return body;
}

std::unique_ptr<VendorBody> sigmaBody() {
    auto body = std::make_unique<SigmaBody>();
    body->setTypicalSettings();
    body->queueShot({{{{.address = 0x100000, .extension = "DNG", .name = "P0012.DNG", .width = 6000, .height = 4000},
                       fixture("raw-nikon.nef")},
                      {{.address = 0x1100000, .extension = "JPG", .name = "P0012.JPG", .width = 6000, .height = 4000},
                       fixture("nikon.jpg")}}});
    return body;
}

const PairedShot kShots[] = {
    {"CanonRawFirst", [] { return canonBody({{6, 0, 4}, {1, 0, 3}}); }, canonLayers, {}, {}, "raw-canon.cr2",
     "canon.jpg"},
    {"CanonJpegFirst", [] { return canonBody({{1, 0, 3}, {6, 0, 4}}); }, canonLayers, {}, {}, "raw-canon.cr2",
     "canon.jpg"},
    {"Nikon", [] { return std::make_unique<NikonBody>(NikonBodyOptions{}); }, [] { return std::optional(nikonProfileLayers()); },
     {}, {{"storage-mode", "host"}, {"image-quality", "raw-jpeg-large"}}, "raw-nikon.nef", "nikon.jpg"},
    {"Sony", [] { return std::make_unique<SonyBody>(SonyBodyOptions{}); }, [] { return std::optional(sonyProfileLayers()); },
     {{"storage-mode", "host"}}, {}, "raw-nikon.nef", "nikon.jpg"},
    {"Sigma", sigmaBody, [] { return std::optional<std::vector<std::string>>(); }, {}, {}, "raw-nikon.nef",
     "nikon.jpg"},
};

class PairedShotTest : public VendorCameraTest, public testing::WithParamInterface<PairedShot> {
protected:
    PairedShotTest() : VendorCameraTest(GetParam().body(), GetParam().layers()) {}
};

TEST_P(PairedShotTest, IsOnePhotoWithTheRawAsOriginalAndTheJpegAsItsPreview) {
    const PairedShot& shot = GetParam();
    for (const auto& [id, value] : shot.awaited)
        ASSERT_TRUE(waitForState(id, value)) << id;
    for (const auto& [id, value] : shot.written)
        ASSERT_EQ(setProperty(id, value), Status::Ok) << id;
    ASSERT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(1));
    ASSERT_TRUE(waitForText("SELECT count(*) FROM renditions WHERE kind IN ('original', 'original-preview')", "2"));
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "1");
    ASSERT_EQ(originalFiles().size(), 1u);
    EXPECT_TRUE(originalHolds(0, shot.original));
    EXPECT_EQ(readFile(texts("SELECT path FROM renditions WHERE kind = 'original-preview'")),
              readFile(std::filesystem::path(QZ_TEST_DATA_DIR) / shot.preview));
    // The raw file was checked against the name recorded from its JPEG before it was kept.
    EXPECT_EQ(loggedSoFar("predicted primary name"), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryVendor, PairedShotTest, testing::ValuesIn(kShots),
                         [](const testing::TestParamInfo<PairedShot>& shot) { return std::string(shot.param.name); });

}  // namespace
}  // namespace qz::test
