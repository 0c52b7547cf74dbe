// The event readers and the camera property decoder over the buffers the core writes, short and
// broken ones, and property states of every shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_property_state_generated.h"
#include "link/event_bridge.h"
#include "support/event_messages.h"

namespace tambri {
namespace {

using test::Message;

// One buffer with the answer expected from each of the seven readers. False and 0 stand both for a
// field the event lacks and for bytes that can't be read, so the readers give no separate sign of
// a broken buffer.
struct EventCase {
    const char* name;
    Message bytes;
    bool attach, detach, connecting, resync;
    uint32_t device;
    uint64_t request;
    int64_t rowid;
};

// An event table holding only the fields given (the kind left out when absent).
Message onlyDevice(uint32_t device) {
    flatbuffers::FlatBufferBuilder builder;
    qz::EventBuilder event(builder);
    event.add_device(device);
    builder.Finish(event.Finish());
    // The builder owns the finished bytes and frees them when it goes out of scope, so they are
    // copied into the Message here, from the start pointer to start plus size.
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

TEST(EventReaders, AnswerEachQuestionOfEachEvent) {
    // Device 3, request 0, row 17 of the Cameras table: the one event here that yields a row id.
    // The cases below leave the table out or name another one and must get 0, while the device is
    // still read as 3.
    const Message full = test::eventMessage(qz::EventKind::CameraRowid, 3, 0, 17, qz::TableId::Cameras);
    Message truncated = full;
    // The cut takes the tail and leaves the root offset at the front as it was, so the damage
    // shows when the contents are checked against the length. The answers then fall back to false
    // and 0, the device id included.
    truncated.resize(full.size() - 6);
    // The kind decides which fields count: request 7 on a PhotoAdded event reads as 0, though its
    // device 1 is given. In the case with the root outside, the first four bytes are the
    // little-endian offset 0xFFFF, or 65535, far past the 12 bytes there are.
    const std::vector<EventCase> cases = {
        {"connecting", test::connecting(4), false, false, true, false, 4, 0, 0},
        {"attach", test::attach(3), true, false, false, false, 3, 0, 0},
        {"only a device: the absent kind reads as attach", onlyDevice(9), true, false, false, false, 9, 0, 0},
        {"detach", test::detach(3), false, true, false, false, 3, 0, 0},
        {"resync", test::resync(), false, false, false, true, 0, 0, 0},
        {"completion", test::completed(42, qz::Status::Failed), false, false, false, false, 0, 42, 0},
        {"completion without its request", test::eventMessage(qz::EventKind::CompletedRequest), false, false, false,
         false, 0, 0, 0},
        {"a request on another kind", test::eventMessage(qz::EventKind::PhotoAdded, 1, 7), false, false, false, false,
         1, 0, 0},
        {"camera row", full, false, false, false, false, 3, 0, 17},
        {"camera row without its table", test::eventMessage(qz::EventKind::CameraRowid, 3, 0, 17), false, false, false,
         false, 3, 0, 0},
        {"row id of another table", test::eventMessage(qz::EventKind::CameraRowid, 3, 0, 17, qz::TableId::Photos),
         false, false, false, false, 3, 0, 0},
        {"11 bytes", Message(11, 0), false, false, false, false, 0, 0, 0},
        {"truncated", truncated, false, false, false, false, 0, 0, 0},
        {"root outside the buffer", Message{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, false, false, 0,
         0, 0},
        {"empty", Message(), false, false, false, false, 0, 0, 0},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty vector may return null or some other pointer from data(), so null is passed
        // explicitly to make the empty case the same on every library.
        const uint8_t* bytes = c.bytes.empty() ? nullptr : c.bytes.data();
        EXPECT_EQ(tambriEventIsAttach(bytes, c.bytes.size()), c.attach);
        EXPECT_EQ(tambriEventIsDetach(bytes, c.bytes.size()), c.detach);
        EXPECT_EQ(tambriEventIsConnecting(bytes, c.bytes.size()), c.connecting);
        EXPECT_EQ(tambriEventIsResync(bytes, c.bytes.size()), c.resync);
        EXPECT_EQ(tambriEventDeviceId(bytes, c.bytes.size()), c.device);
        EXPECT_EQ(tambriEventCompletedRequest(bytes, c.bytes.size()), c.request);
        EXPECT_EQ(tambriEventCameraRowid(bytes, c.bytes.size()), c.rowid);
    }
    const Message attach = test::attach(1);
    // The bytes are a valid attach event, but the length says there are none. The reader must go
    // by the length and answer false.
    EXPECT_FALSE(tambriEventIsAttach(attach.data(), 0));
}

TEST(EventReaders, ReadThePhotoFolderReportAndTheLostFrame) {
    const Message report = test::photoFolder(2, "/home/ana/Pictures", qz::FolderProblem::Full, 5'000'000, 3);
    const char* folder = nullptr;
    uint8_t problem = 0;
    uint64_t freeBytes = 0;
    uint64_t waiting = 0;
    // The return value tells whether the event is of this kind and readable; the four results come
    // back through the pointers. The expected values differ from one another where they could be
    // mixed up, as with 5,000,000 free bytes and 3 waiting.
    ASSERT_TRUE(tambriEventPhotoFolder(report.data(), report.size(), &folder, &problem, &freeBytes, &waiting));
    ASSERT_NE(folder, nullptr);
    EXPECT_STREQ(folder, "/home/ana/Pictures");
    // The problem crosses this interface as the plain number of the enum value: Full is 3 here and
    // ReadOnly is 1 in the data folder test. Renumbering the enum would change what callers
    // receive, and these checks would fail.
    EXPECT_EQ(problem, 3);
    EXPECT_EQ(freeBytes, 5'000'000u);
    EXPECT_EQ(waiting, 3u);
    EXPECT_EQ(tambriEventDeviceId(report.data(), report.size()), 2u);
    // Null means that the event is not a lost frame at all. A lost frame without a name gives ""
    // instead, as the end of this test shows, so callers can tell the two apart.
    EXPECT_EQ(tambriEventLostFrame(report.data(), report.size()), nullptr);

    const Message lost = test::frameLost(2, "DSC_0042.NEF");
    const char* name = tambriEventLostFrame(lost.data(), lost.size());
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "DSC_0042.NEF");
    EXPECT_FALSE(tambriEventPhotoFolder(lost.data(), lost.size(), &folder, &problem, &freeBytes, &waiting));

    // Another kind, a broken buffer and a report without its text answer as they should.
    const Message attach = test::attach(1);
    // A refused event with null for each result must simply answer false; a caller that asks about
    // the kind alone needs no variables.
    EXPECT_FALSE(tambriEventPhotoFolder(attach.data(), attach.size(), nullptr, nullptr, nullptr, nullptr));
    Message truncated = report;
    truncated.resize(report.size() / 2);
    EXPECT_FALSE(tambriEventPhotoFolder(truncated.data(), truncated.size(), &folder, nullptr, nullptr, nullptr));
    const Message bare = test::eventMessage(qz::EventKind::FrameLost, 1);
    ASSERT_NE(tambriEventLostFrame(bare.data(), bare.size()), nullptr);
    EXPECT_STREQ(tambriEventLostFrame(bare.data(), bare.size()), "");
}

TEST(EventReaders, ReadTheDataFolderReportAndNoOtherAsIt) {
    const Message report = test::dataFolder("/home/ana/.local/share/Tambri/local", qz::FolderProblem::ReadOnly, 77);
    const char* folder = nullptr;
    uint8_t problem = 0;
    uint64_t freeBytes = 0;
    ASSERT_TRUE(tambriEventDataFolder(report.data(), report.size(), &folder, &problem, &freeBytes));
    ASSERT_NE(folder, nullptr);
    EXPECT_STREQ(folder, "/home/ana/.local/share/Tambri/local");
    EXPECT_EQ(problem, 1);
    EXPECT_EQ(freeBytes, 77u);
    // Both folder reports carry a path, a problem and a free byte count, so the kind is what
    // separates them. The check is made here in one direction and below, with a photo folder
    // report, in the other.
    EXPECT_FALSE(tambriEventPhotoFolder(report.data(), report.size(), nullptr, nullptr, nullptr, nullptr));
    // Where the library in use was kept, when another file stands in its place; none otherwise.
    EXPECT_EQ(tambriEventKeptLibrary(report.data(), report.size()), nullptr);
    // The last argument is the kept path. It differs from the folder "/d", so a reader that
    // returned the folder text by mistake would be noticed.
    const Message replaced = test::dataFolder("/d", qz::FolderProblem::OtherLibrary, 0, "/d/kept.sqlite");
    ASSERT_NE(tambriEventKeptLibrary(replaced.data(), replaced.size()), nullptr);
    EXPECT_STREQ(tambriEventKeptLibrary(replaced.data(), replaced.size()), "/d/kept.sqlite");

    // A photo folder report, another kind, a broken buffer; a report without its text has "".
    const Message photos = test::photoFolder(0, "/p", qz::FolderProblem::Full, 1, 0);
    EXPECT_FALSE(tambriEventDataFolder(photos.data(), photos.size(), &folder, &problem, &freeBytes));
    const Message attach = test::attach(1);
    EXPECT_FALSE(tambriEventDataFolder(attach.data(), attach.size(), nullptr, nullptr, nullptr));
    Message truncated = report;
    truncated.resize(report.size() / 2);
    EXPECT_FALSE(tambriEventDataFolder(truncated.data(), truncated.size(), &folder, nullptr, nullptr));
    const Message bare = test::eventMessage(qz::EventKind::DataFolder);
    // The free byte count is left out with a null pointer on an event that is accepted, so the
    // reader has to test each pointer before it writes and still fill the other two.
    ASSERT_TRUE(tambriEventDataFolder(bare.data(), bare.size(), &folder, &problem, nullptr));
    EXPECT_STREQ(folder, "");
    EXPECT_EQ(problem, 0);
}

TEST(EventReaders, ReadHowARequestEndedAndTheFolderThatKeptItFromBeingDone) {
    const Message failed = test::completed(9, qz::Status::Failed, "/data/local", qz::FolderProblem::Full);
    uint8_t status = 0;
    const char* folder = nullptr;
    uint8_t problem = 0;
    ASSERT_TRUE(tambriEventCompletion(failed.data(), failed.size(), &status, &folder, &problem));
    // As with the problem, the status comes out as a number: Failed is 1 here and Cancelled is 2
    // below.
    EXPECT_EQ(status, 1);
    ASSERT_NE(folder, nullptr);
    EXPECT_STREQ(folder, "/data/local");
    EXPECT_EQ(problem, 3);
    EXPECT_EQ(tambriEventCompletedRequest(failed.data(), failed.size()), 9u);

    // One that no folder kept: "" and no problem; another kind, a broken buffer: no completion.
    const Message cancelled = test::completed(10, qz::Status::Cancelled);
    // The variables still hold 1, "/data/local" and 3 from the failed request. The call has to
    // overwrite all three, also with "" and 0, or the old folder would appear to belong to this
    // request.
    ASSERT_TRUE(tambriEventCompletion(cancelled.data(), cancelled.size(), &status, &folder, &problem));
    EXPECT_EQ(status, 2);
    EXPECT_STREQ(folder, "");
    EXPECT_EQ(problem, 0);
    const Message data = test::dataFolder("/data/local", qz::FolderProblem::Full, 0);
    // This report has the same folder and the same problem as the failed request above, so its
    // kind is the one reason to refuse it.
    EXPECT_FALSE(tambriEventCompletion(data.data(), data.size(), &status, &folder, &problem));
    Message truncated = failed;
    truncated.resize(failed.size() / 2);
    EXPECT_FALSE(tambriEventCompletion(truncated.data(), truncated.size(), nullptr, nullptr, nullptr));
}

// The texts are borrowed pointers, so the strings behind them must live until propertyState has
// copied them into its buffer.
struct Option {
    const char* value;  // null: absent
    const char* label;
};

// A stored property state; null texts are left out.
Message propertyState(const char* id, const char* label, bool writable, const char* current,
                      const std::vector<Option>& options) {
    flatbuffers::FlatBufferBuilder builder;
    // A null text becomes a zero offset, which the generated create functions leave out of the
    // table. An empty text is stored as a string of length 0, and the decoder treats the two
    // differently for labels.
    const auto text = [&](const char* t) { return t ? builder.CreateString(t) : flatbuffers::Offset<flatbuffers::String>(); };
    std::vector<flatbuffers::Offset<qz::CameraPropertyOption>> tables;
    for (const Option& option : options)
        tables.push_back(qz::CreateCameraPropertyOption(builder, text(option.value), text(option.label)));
    // FlatBuffers can't build a string or a vector while a table is open, so the texts, the option
    // tables and their vector are all made before the state that refers to them.
    const auto camera = builder.CreateString("camera-uuid");
    const auto idText = text(id);
    const auto labelText = text(label);
    const auto currentText = text(current);
    // Without options the field is left out altogether, rather than stored as a vector of length
    // 0.
    const auto optionVector = options.empty() ? 0 : builder.CreateVector(tables);
    builder.Finish(qz::CreateCameraPropertyState(builder, camera, idText, labelText, writable, false, currentText,
                                                 optionVector));
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

// Gives the filled slots as texts, and through count the number of slots the state needs, which
// can be larger than slotCount. Reading stops at the smaller of the two, since slots past the end
// of the array don't exist.
std::vector<std::string> slotsOf(const Message& blob, size_t slotCount, uint64_t& count) {
    // The slots start as null, so one that the decoder counted but didn't fill shows up as
    // "(unset)" in the comparison.
    std::vector<const char*> slots(slotCount, nullptr);
    count = tambriCameraSetting(blob.data(), blob.size(), slots.data(), slots.size());
    std::vector<std::string> texts;
    for (size_t i = 0; i < std::min<uint64_t>(count, slotCount); ++i)
        texts.emplace_back(slots[i] ? slots[i] : "(unset)");
    return texts;
}

TEST(CameraSetting, UnpacksHeadAndUsableOptionsIntoSlots) {
    struct Case {
        const char* name;
        Message blob;
        uint64_t count;
        std::vector<std::string> slots;
    };
    // The head takes four slots: id, label, "1" or "" for writable, and the current value. Each
    // usable option adds its value and label, so "wb" with two usable options of three needs 4 + 2
    // * 2 = 8. A missing label falls back to the id, but an empty one stays empty. A state without
    // an id counts 0, while an empty id is accepted.
    const std::vector<Case> cases = {
        {"bare", propertyState("iso", nullptr, false, nullptr, {}), 4, {"iso", "iso", "", ""}},
        {"whole", propertyState("aperture", "Aperture", true, "f/4", {{"f/2.8", "2.8"}, {"f/4", "4"}}), 8,
         {"aperture", "Aperture", "1", "f/4", "f/2.8", "2.8", "f/4", "4"}},
        {"an option without a value is skipped, one without a label shows its value",
         propertyState("wb", "", false, "auto", {{"a", "A"}, {nullptr, "B"}, {"c", nullptr}}), 8,
         {"wb", "", "", "auto", "a", "A", "c", "c"}},
        {"no id", propertyState(nullptr, "Label", true, "x", {{"a", "A"}}), 0, {}},
        {"empty id counts", propertyState("", nullptr, false, nullptr, {}), 4, {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t count = 0;
        EXPECT_EQ(slotsOf(c.blob, 256, count), c.slots);
        EXPECT_EQ(count, c.count);
    }
    // The pointer is null although the length says 10, so the decoder must test both. Below, a
    // good state cut to 11 bytes is refused in the same way.
    EXPECT_EQ(tambriCameraSetting(nullptr, 10, nullptr, 0), 0u);
    const Message bare = propertyState("iso", nullptr, false, nullptr, {});
    EXPECT_EQ(tambriCameraSetting(bare.data(), 11, nullptr, 0), 0u);
    EXPECT_EQ(tambriCameraSetting(bare.data(), bare.size(), nullptr, 0), 4u);  // counted, nothing filled
}

TEST(CameraSetting, TwoHundredOptionsNeedASecondCallWithEnoughSlots) {
    std::vector<std::string> values;
    for (int i = 0; i < 200; ++i)
        values.push_back(std::to_string(i));
    std::vector<Option> options;
    // The pointers are taken in a second loop, when values has stopped growing. Taken in the
    // first, they could be left dangling by a reallocation, as short strings may keep their
    // characters inside the moved object.
    for (const std::string& value : values)
        options.push_back({value.c_str(), value.c_str()});
    const Message blob = propertyState("shutter", "Shutter", true, "0", options);
    uint64_t count = 0;
    const std::vector<std::string> first = slotsOf(blob, 256, count);
    // 4 slots for the head and 2 * 200 for the options. The count is the full need even though 256
    // slots were given, and that is how a caller learns the size for the second call.
    EXPECT_EQ(count, 404u);
    EXPECT_EQ(first.size(), 256u);
    EXPECT_EQ(first[255], "125");  // slot 4 + 2 * 125 + 1
    // The slot count is passed by value, so 404 is copied before the same variable is written
    // again through the reference.
    const std::vector<std::string> second = slotsOf(blob, count, count);
    ASSERT_EQ(second.size(), 404u);
    // The last option, number 199, has its value in slot 4 + 2 * 199 = 402 and its label in 403.
    EXPECT_EQ(second[402], "199");
    EXPECT_EQ(second[403], "199");
}

}  // namespace
}  // namespace tambri
