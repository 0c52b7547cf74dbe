// The photo folder's names: the "TB_" file names, the "CAM_" folders and predicted names.
#include <gtest/gtest.h>

#include "camera/qzcamera_naming.h"

namespace qz {
namespace {

// Only the group after the last dash, 3c8d2a71b5e0, shows up in the expected names.
constexpr const char* kPhoto = "0190b6c4-51e2-7d0a-9f4e-3c8d2a71b5e0";

// The sequence number is padded to six digits but never cut: 42 gives 000042, while 1234567 keeps
// all seven. A uuid without dashes is used whole, and one ending in a dash leaves the group empty.
// Spaces and slashes become underscores, and a part that is exactly ".." becomes a single "_", so
// "../.." turns into ".._..".
TEST(CameraNaming, FileNamesJoinSequenceGroupKindAndExtension) {
    const struct {
        uint64_t seqnum;
        const char* uuid;
        // Lowered in the name; empty falls back to "bin".
        const char* extension;
        // Empty leaves out the suffix together with its dash.
        const char* kind;
        const char* name;
    } cases[] = {
        {42, kPhoto, "NEF", "", "TB_000042-3c8d2a71b5e0.nef"},
        {42, kPhoto, "", "", "TB_000042-3c8d2a71b5e0.bin"},
        {42, kPhoto, "jpg", "display", "TB_000042-3c8d2a71b5e0-display.jpg"},
        {42, kPhoto, "jpg", "thumbnail", "TB_000042-3c8d2a71b5e0-thumbnail.jpg"},
        {42, kPhoto, "HIF", "preview", "TB_000042-3c8d2a71b5e0-preview.hif"},
        {1234567, kPhoto, "cr3", "", "TB_1234567-3c8d2a71b5e0.cr3"},
        {0, kPhoto, "jpg", "", "TB_000000-3c8d2a71b5e0.jpg"},
        {7, "nodashes", "jpg", "", "TB_000007-nodashes.jpg"},
        {42, "abc-", "NEF", "", "TB_000042-.nef"},
        {42, kPhoto, "j p/g", "dis play/x", "TB_000042-3c8d2a71b5e0-dis_play_x.j_p_g"},
        {42, kPhoto, "..", "", "TB_000042-3c8d2a71b5e0._"},
        {42, kPhoto, "\xC3\x84", "", "TB_000042-3c8d2a71b5e0.\xC3\x84"},
        {42, "x-../..", "jpg", "..", "TB_000042-.._..-_.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cameraRenditionFilename(c.seqnum, c.uuid, c.extension, c.kind), c.name) << c.name;
}

TEST(CameraNaming, CameraFolderIsNamedByTheUuidsLastGroup) {
    EXPECT_EQ(cameraDirName("7b1e2f00-aaaa-bbbb-cccc-0f3a9c2be41d"), "CAM_0f3a9c2be41d");
    EXPECT_EQ(cameraDirName(""), "CAM_");
    EXPECT_EQ(cameraDirName("abc-"), "CAM_");
    EXPECT_EQ(cameraDirName("a-.."), "CAM__");
    // With no dash the whole string is the group, and each separator or colon in it becomes an
    // underscore.
    EXPECT_EQ(cameraDirName("a/b\\c:d"), "CAM_a_b_c_d");
    EXPECT_EQ(photoDir("x-0f3a9c2be41d", "/photos"), std::filesystem::path("/photos/CAM_0f3a9c2be41d"));
    // An empty base folder means the current working directory.
    EXPECT_EQ(photoDir("x-1", ""), std::filesystem::current_path() / "CAM_1");
}

TEST(CameraNaming, ExtensionsAreLoweredAndReplaced) {
    // Only ASCII letters are lowered; the two UTF-8 bytes of a capital Ä pass unchanged.
    EXPECT_EQ(cameraExtensionLowered("NeF\xC3\x84"), "nef\xC3\x84");
    EXPECT_EQ(cameraFilenameWithExtension("IMG_0001.CR3", "JPG"), "IMG_0001.JPG");
    EXPECT_EQ(cameraFilenameWithExtension("a.b.c", "d"), "a.b.d");
    // Without a stem followed by a dot there is no extension to replace, and the result is empty.
    for (const char* name : {"IMG_0001", ".profile", ""})
        EXPECT_TRUE(cameraFilenameWithExtension(name, "JPG").empty()) << name;
}

TEST(CameraNaming, PredictedNamesHoldByBytesOrByExtension) {
    const struct {
        const char* predicted;
        const char* actual;
        // False compares whole names byte for byte, case included; true ignores the stems and the
        // extension's case. A predicted name without an extension then holds for "IMG_0002.CR3",
        // but "A.JPG" fails against "B".
        bool extensionOnly;
        bool holds;
    } cases[] = {
        {"IMG_0001.JPG", "img_0001.jpg", false, false}, {"IMG_0001.JPG", "img_0001.jpg", true, true},
        {"IMG_0001", "IMG_0002.CR3", true, true},        {"A.JPG", "B", true, false},
        {"A.JPG", "A.JPG", false, true},                 {"", "B.CR3", false, true},
        {"A.JPG", "", true, true},                       {"A.CR3", "A.JPG", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cameraPredictedNameHolds(c.predicted, c.actual, c.extensionOnly), c.holds)
            << c.predicted << " / " << c.actual << " / " << c.extensionOnly;
}

}  // namespace
}  // namespace qz
