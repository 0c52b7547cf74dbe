// Camera bodies, the attached camera's row, camera settings decoded from real property blobs, and
// the stored sync level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_property_state_generated.h"
#include "link/camera_rows.h"

namespace tambri {
namespace {

struct Option {
    const char* value;
    const char* label;
};

// Builds the finished bytes of one property state. A null text leaves its field out of the table,
// which is how the tests make a missing id, label or option value.
std::vector<uint8_t> blob(const char* id, const char* label, bool writable, const char* current,
                          const std::vector<Option>& options) {
    flatbuffers::FlatBufferBuilder builder;
    // A zero offset means an absent field, which differs from an empty string.
    const auto text = [&](const char* t) { return t ? builder.CreateString(t) : flatbuffers::Offset<flatbuffers::String>(); };
    std::vector<flatbuffers::Offset<qz::CameraPropertyOption>> tables;
    for (const Option& option : options)
        tables.push_back(qz::CreateCameraPropertyOption(builder, text(option.value), text(option.label)));
    // The strings and the vector must be finished before the table that refers to them is begun,
    // since FlatBuffers does not allow building one inside another.
    const auto idText = text(id);
    const auto labelText = text(label);
    const auto currentText = text(current);
    const auto optionVector = options.empty() ? 0 : builder.CreateVector(tables);
    builder.Finish(qz::CreateCameraPropertyState(builder, 0, idText, labelText, writable, false, currentText,
                                                 optionVector));
    // Copied out because the builder owns its buffer and frees it on return.
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

TEST(CameraBodies, ReadTheirCountersOrZero) {
    // The ninth text is beyond the last field and is ignored; the row of four below leaves all
    // four counters at zero.
    EXPECT_EQ(CameraBody::fromRow({"c1", "Canon", "EOS R5", "0123", "15000", "420", "5", "9", "extra"}),
              (CameraBody{"c1", "Canon", "EOS R5", "0123", 15000, 420, 5, 9}));
    EXPECT_EQ(CameraBody::fromRow({"c1", "Canon", "EOS R5", "0123"}), (CameraBody{"c1", "Canon", "EOS R5", "0123"}));
    const CameraRow row = CameraRow::fromRow({"c1", "Canon", "EOS R5"});
    EXPECT_EQ(row.model, "EOS R5");
    EXPECT_EQ(row.serial, "");
}

TEST(CameraSettings, FromStoredBlobs) {
    using Choice = CameraSetting::Choice;
    // With no label the id stands in for it, and with no choices the current value is its own
    // label, so "400" appears twice.
    const std::optional<CameraSetting> bare = CameraSetting::fromBlob(blob("iso", nullptr, false, "400", {}));
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(*bare, (CameraSetting{"iso", "iso", false, "400", "400", {}}));

    // Four options give three choices: the one without a value is dropped, while the repeated
    // "f/4" stays, in order.
    const std::optional<CameraSetting> aperture = CameraSetting::fromBlob(
        blob("aperture", "Aperture", true, "f/4", {{"f/2.8", "2.8"}, {nullptr, "none"}, {"f/4", "4"}, {"f/4", "four"}}));
    ASSERT_TRUE(aperture.has_value());
    EXPECT_TRUE(aperture->writable);
    EXPECT_EQ(aperture->values, (std::vector<Choice>{{"f/2.8", "2.8"}, {"f/4", "4"}, {"f/4", "four"}}));
    EXPECT_EQ(aperture->currentLabel, "4");  // the first of two choices with the value

    // A current value that matches none of the choices is shown as it is.
    EXPECT_EQ(CameraSetting::fromBlob(blob("wb", "White balance", false, "custom", {{"auto", "Auto"}}))->currentLabel,
              "custom");

    // All the strings are in place before any pointer is taken: growing the vector moves its
    // strings, and pointers from c_str() taken earlier could dangle.
    std::vector<std::string> values;
    for (int i = 0; i < 200; ++i)
        values.push_back("1/" + std::to_string(i + 1));
    std::vector<Option> options;
    for (const std::string& value : values)
        options.push_back({value.c_str(), value.c_str()});
    const std::optional<CameraSetting> shutter = CameraSetting::fromBlob(blob("shutter", "Shutter", true, "1/200", options));
    ASSERT_TRUE(shutter.has_value());
    ASSERT_EQ(shutter->values.size(), 200u);
    EXPECT_EQ(shutter->values.back(), (Choice{"1/200", "1/200"}));
    EXPECT_EQ(shutter->currentLabel, "1/200");

    // No bytes, a state without an id, and bytes that are no valid buffer all give nothing rather
    // than a partly filled setting.
    EXPECT_EQ(CameraSetting::fromBlob({}), std::nullopt);
    EXPECT_EQ(CameraSetting::fromBlob(blob(nullptr, "Label", true, "x", {})), std::nullopt);
    const std::vector<uint8_t> garbage(64, 0xAB);
    EXPECT_EQ(CameraSetting::fromBlob(garbage), std::nullopt);
}

TEST(CameraSettings, OutliveTheirBlob) {
    std::vector<uint8_t> bytes = blob("iso", "ISO", true, "800", {{"800", "ISO 800"}});
    const std::optional<CameraSetting> setting = CameraSetting::fromBlob(bytes);
    // Zeroed and then freed, so a setting that still pointed into the blob would lose its label
    // here; the texts must be copies.
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.clear();
    bytes.shrink_to_fit();
    ASSERT_TRUE(setting.has_value());
    EXPECT_EQ(setting->currentLabel, "ISO 800");
}

// Names match by exact case, so "Originals" falls back to thumbnails, as do an empty text and no
// text at all.
TEST(SyncLevels, FromTheirStoredNames) {
    struct Case {
        std::optional<std::string> text;
        SyncLevel level;
    };
    const std::vector<Case> cases = {
        {"ingest", SyncLevel::ingest},         {"library", SyncLevel::library},
        {"thumbnails", SyncLevel::thumbnails}, {"display", SyncLevel::display},
        {"originals", SyncLevel::originals},   {"Originals", SyncLevel::thumbnails},
        {"", SyncLevel::thumbnails},           {std::nullopt, SyncLevel::thumbnails},
    };
    for (const Case& c : cases)
        EXPECT_EQ(syncLevelFromSql(c.text), c.level) << c.text.value_or("(nothing)");
    // Pins the number as well as the name, so renumbering the levels fails here even while each
    // name still maps correctly.
    EXPECT_EQ(static_cast<int>(SyncLevel::display), 3);
}

}  // namespace
}  // namespace tambri
