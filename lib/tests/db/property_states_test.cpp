// Camera property states: each state stored as one CameraPropertyState message, the message's
// encoding, and a camera's states replaced as a whole or not at all.
#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>

#include "db/qzdb_context.h"
#include "db/qzdb_statement.h"
#include "db/qzdm_property_states.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

// Writes camera property states to the database and reads them back, through the data functions
// and, where the stored form matters, straight from the blob. The helper below builds a state with
// current set to its first option's value, or empty without options, and a raw number only where
// one is given. One call replaces all states of one camera: a list with a repeated property fails
// and leaves the former states in place. Reading keeps the order of the last list written and
// passes over blobs that cannot be read.
CameraPropertyStateT state(const char* id, std::vector<std::pair<const char*, std::optional<int64_t>>> options = {}) {
    CameraPropertyStateT s;
    s.camera = "cam";
    s.id = id;
    s.label = "Label";
    s.current = options.empty() ? "" : options.front().first;
    for (const auto& [value, raw] : options) {
        auto option = std::make_unique<CameraPropertyOptionT>();
        option->value = value;
        option->label = String(std::string("L-") + value);
        // Left unset when not given, so that the message can tell an absent raw number from a
        // given 0.
        if (raw)
            option->raw = *raw;
        s.options.push_back(std::move(option));
    }
    return s;
}

class PropertyStates : public test::DmTest {
protected:
    // In the order in which the states are read back, which the replacement test relies on.
    static std::vector<std::string> ids(const char* camera) {
        std::vector<std::string> result;
        for (const auto& s : dmGetCameraProperties(String(camera)))
            result.push_back(s.id.str());
        return result;
    }
};

TEST_F(PropertyStates, StatesRoundTripThroughTheirMessages) {
    std::vector<CameraPropertyStateT> states;
    // The three options cover the cases of raw: a number, none at all, and a 0 that must not be
    // taken for none.
    states.push_back(state("aperture", {{"f-2.8", 28}, {"f-4", std::nullopt}, {"auto", 0}}));
    states.back().writable = true;
    states.back().flag = true;
    states.push_back(state("iso"));
    ASSERT_TRUE(dmSetCameraProperties(String("cam"), states));

    const auto back = dmGetCameraProperties(String("cam"));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].camera, "cam");
    EXPECT_EQ(back[0].id, "aperture");
    EXPECT_EQ(back[0].label, "Label");
    EXPECT_EQ(back[0].current, "f-2.8");
    EXPECT_TRUE(back[0].writable);
    EXPECT_TRUE(back[0].flag);
    ASSERT_EQ(back[0].options.size(), 3u);
    EXPECT_EQ(back[0].options[0]->value, "f-2.8");
    EXPECT_EQ(back[0].options[0]->label, "L-f-2.8");
    EXPECT_EQ(back[0].options[0]->raw, 28);
    EXPECT_FALSE(back[0].options[1]->raw.has_value());  // absent stays absent
    ASSERT_TRUE(back[0].options[2]->raw.has_value());   // 0 given stays given
    EXPECT_EQ(*back[0].options[2]->raw, 0);
    EXPECT_TRUE(back[1].options.empty());
    EXPECT_FALSE(back[1].writable);
    // The property's id is also kept in a column of its own beside the message, so queries can
    // name it without decoding the blob.
    EXPECT_EQ(queryText("SELECT group_concat(property) FROM camera_property_states"), "aperture,iso");
}

TEST_F(PropertyStates, DefaultFieldsAreLeftOutOfTheMessage) {
    ASSERT_TRUE(dmSetCameraProperties(String("cam"), {std::vector<CameraPropertyStateT>{state("iso")}}));
    DbStatement select;
    ASSERT_TRUE(select.prepare(dbGetConnection(), String("SELECT data FROM camera_property_states")));
    auto run = select.run();
    ASSERT_EQ(run.step(), DbStep::Row);
    const Bytes data = run.columnBlob(0);
    // This only finds the root inside the bytes and checks nothing; the fields may be read only
    // after the verifier has passed the buffer. The message points into data, which must outlive
    // it.
    const auto* message = GetCameraPropertyState(data.data());
    flatbuffers::Verifier verifier(data.data(), data.size());
    ASSERT_TRUE(VerifyCameraPropertyStateBuffer(verifier));
    EXPECT_EQ(message->id()->str(), "iso");
    EXPECT_EQ(message->current(), nullptr);  // empty strings are not written
    EXPECT_EQ(message->options(), nullptr);
    // Neither bool was written: their vtable slots read as absent.
    const auto* table = reinterpret_cast<const flatbuffers::Table*>(message);
    // The accessors would return false both for a field left out and for one written as false.
    // Only the vtable shows the difference.
    EXPECT_FALSE(table->CheckField(CameraPropertyState::VT_WRITABLE));
    EXPECT_FALSE(table->CheckField(CameraPropertyState::VT_FLAG));
}

TEST_F(PropertyStates, ReplacementIsWholeOrNothing) {
    std::vector<CameraPropertyStateT> first;
    first.push_back(state("aperture"));
    first.push_back(state("iso"));
    ASSERT_TRUE(dmSetCameraProperties(String("cam"), first));
    // A second camera with the same properties, to show at the end that replacing or emptying one
    // camera's states leaves the other's alone.
    ASSERT_TRUE(dmSetCameraProperties(String("other"), first));

    for (const char* duplicated : {"shutter", ""}) {  // unnamed properties collide too
        std::vector<CameraPropertyStateT> clash;
        clash.push_back(state(duplicated));
        clash.push_back(state(duplicated));
        // The two states share one id, so the call fails as a whole. The old states must survive
        // it, including their order; a half-done replacement would leave the camera with one state
        // or none.
        EXPECT_FALSE(dmSetCameraProperties(String("cam"), clash)) << duplicated;
        EXPECT_EQ(ids("cam"), (std::vector<std::string>{"aperture", "iso"}));
    }

    std::vector<CameraPropertyStateT> second;
    second.push_back(state("iso"));
    // The same two properties in reverse, so an order kept from the first list or sorted by name
    // would show.
    second.push_back(state("aperture"));
    ASSERT_TRUE(dmSetCameraProperties(String("cam"), second));
    EXPECT_EQ(ids("cam"), (std::vector<std::string>{"iso", "aperture"}));  // the last reading's order

    // An empty list is a valid replacement and clears the camera; it is not taken as nothing to
    // do.
    ASSERT_TRUE(dmSetCameraProperties(String("cam"), {}));
    EXPECT_TRUE(ids("cam").empty());
    EXPECT_EQ(ids("other").size(), 2u);
}

TEST_F(PropertyStates, DamagedAndEmptyBlobsAreSkipped) {
    std::vector<CameraPropertyStateT> states;
    states.push_back(state("iso"));
    ASSERT_TRUE(dmSetCameraProperties(String("cam"), states));
    // One blob has no bytes at all. The other is long enough for the root offset that begins a
    // FlatBuffer, but that offset, 4294967295, points far outside its eight bytes. Reading either
    // without a check would leave the buffer.
    ASSERT_TRUE(
        execute("INSERT INTO camera_property_states (camera_uuid, property, data)"
                " VALUES ('cam', 'a', x''), ('cam', 'b', x'FFFFFFFF00000000')"));
    // The unreadable rows cost only themselves: the state stored properly is still returned.
    EXPECT_EQ(ids("cam"), std::vector<std::string>{"iso"});
}

}  // namespace
}  // namespace qz
