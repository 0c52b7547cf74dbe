// Cameras, camera models and sequence numbers: ids derived from the trimmed names, forgotten
// cameras coming back, loose matching of cameras named by image files, and counters that only grow
// and never hand out a number twice, across reopening and across threads.
#include <gtest/gtest.h>

#include <thread>

#include "core/qzcore_uuid.h"
#include "db/qzdb_context.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_seqnums.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

using test::Events;

class Cameras : public test::DmTest {
protected:
    // The model's id is left empty because registration derives it from the names.
    static std::optional<String> registerCamera(const char* make, const char* model, const char* serial) {
        return dmRegisterCamera(CameraModelT{String(), String(make), String(model)}, String(serial));
    }
};

TEST_F(Cameras, SerialNormalForm) {
    // Outer white space goes first, then leading zeros, but a serial with nothing left becomes
    // "0". Case is kept, so "A0" and "a0" remain two different serials.
    const struct {
        const char* serial;
        const char* normal;
    } cases[] = {{" 000123 ", "123"}, {"0000", "0"}, {"", "0"},     {" \t ", "0"},
                 {"A0", "A0"},        {"00A1", "A1"}, {"a0", "a0"}};
    for (const auto& [serial, normal] : cases)
        EXPECT_EQ(dmNormalizeSerial(String(serial)), normal) << "'" << serial << "'";
}

TEST_F(Cameras, RegistrationTrimsTheNamesAndDerivesTheIdsFromThem) {
    const std::optional<String> uuid = registerCamera("  Canon ", "EOS R5 ", "0042");
    ASSERT_TRUE(uuid);
    // The id comes from the cleaned parts joined by bars, so " Canon" with serial "0042" and
    // "Canon" with "42" name one camera. Changing the trimming or the separator would give known
    // cameras new ids.
    EXPECT_EQ(*uuid, uuidV5(UUID_NAMESPACE_QZ, String("Canon|EOS R5|42")));
    // Each call to delivered() gives only what has come since the call before, so a bare call
    // elsewhere clears the events of the setup. The model's row comes before the camera that
    // refers to it.
    EXPECT_EQ(delivered(), (Events{"RowInserted CameraModels 1", "RowInserted Cameras 1"}));
    const std::optional<CameraT> camera = dmGetCamera(*uuid);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->model_uuid, uuidV5(UUID_NAMESPACE_QZ, String("Canon|EOS R5")));
    EXPECT_EQ(camera->serial, "42");
    const std::optional<CameraModelT> model = dmGetModel(camera->model_uuid);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->make, "Canon");
    EXPECT_EQ(model->model, "EOS R5");

    EXPECT_EQ(registerCamera("Canon", "EOS R5", "42"), uuid);  // the same camera, no new rows
    EXPECT_EQ(delivered(), Events{});
    EXPECT_EQ(dmGetCameraRowid(*uuid), 1);
    EXPECT_EQ(dmGetCameraUuidByRowid(1), uuid);
    EXPECT_FALSE(dmGetCameraUuidByRowid(2));
}

TEST_F(Cameras, ModelStoredUnderAnotherIdFailsRegistrationWithoutRows) {
    // The same make and model under an id that registration would not derive: it has to fail as a
    // whole, since a camera row would point to a model id that does not exist.
    ASSERT_TRUE(execute("INSERT INTO camera_models (uuid, make, model) VALUES ('other', 'Canon', 'EOS R5');"));
    delivered();
    EXPECT_FALSE(registerCamera("Canon", "EOS R5", "1"));
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM cameras"), 0);
    EXPECT_EQ(delivered(), Events{});
}

TEST_F(Cameras, ForgettingFollowsTheNewerUpdateAndRegistrationBringsTheCameraBack) {
    const String uuid = newCamera();
    // The second argument is the forgotten time, where 0 means not forgotten; the third is the
    // time of the change, which alone decides which update wins.
    EXPECT_TRUE(dmSetCameraForgotten(uuid, 500, 500));
    // True means that nothing failed, not that the row changed.
    EXPECT_TRUE(dmSetCameraForgotten(uuid, 0, 400));  // older: loses, still true
    EXPECT_EQ(dmGetCamera(uuid)->forgotten_at, 500);
    EXPECT_TRUE(dmSetCameraForgotten(uuid, 600, 500));  // equal time: wins
    EXPECT_EQ(dmGetCamera(uuid)->forgotten_at, 600);
    delivered();

    // The same names and serial derive the same id, so the old row is revived by an update instead
    // of a second row being inserted.
    EXPECT_EQ(newCamera(), uuid);
    const std::optional<CameraT> camera = dmGetCamera(uuid);
    EXPECT_EQ(camera->forgotten_at, 0);
    EXPECT_GT(camera->forgotten_updated_at, 500);  // the time of the registration
    EXPECT_EQ(delivered(), Events{"RowUpdated Cameras 1"});
}

TEST_F(Cameras, ShutterCountIsStored) {
    const String uuid = newCamera();
    EXPECT_TRUE(dmSetCameraShutterCount(uuid, 123456));
    EXPECT_EQ(dmGetCamera(uuid)->shutter_count, 123456u);
    // An id without a row updates nothing, and that counts as success.
    EXPECT_TRUE(dmSetCameraShutterCount(String("nobody"), 1));
}

TEST_F(Cameras, FilesFindTheirCameraByLooseNames) {
    const String r5 = registerCamera("Canon", "EOS R5", "123").value();
    // Two bodies of one model, so that a file without a serial cannot tell them apart.
    ASSERT_TRUE(registerCamera("Canon", "Canon EOS R6", "7"));
    const String r6b = registerCamera("Canon", "Canon EOS R6", "8").value();
    const String z9 = registerCamera("NIKON CORPORATION", "Z 9", "3001").value();
    // Names must match in every case, and the model only one way: "canon eos r5" ends with the
    // stored "EOS R5", but "EOS R6" does not end with the stored "Canon EOS R6". A serial is
    // normalized and must then agree as well. A blank one is taken as missing, not as "0", and the
    // names alone suffice only if a single camera fits.
    const struct {
        const char* make;
        const char* model;
        const char* serial;
        std::optional<String> found;
    } cases[] = {
        {"Canon Inc.", "EOS R5", "", r5},            // make words match
        {"CANON", "canon eos r5", "000123", r5},     // the file's model ends with the stored one
        {"Canon", "EOS R6", "7", std::nullopt},      // the stored model does not end the file's
        {"Canon", "Canon EOS R6", "8", r6b},
        {"Canon", "Canon EOS R6", "  ", std::nullopt},  // two cameras match without a serial
        {"Canon", "EOS R5", "124", std::nullopt},    // a serial that no matching camera has
        {"Canon", "EOS 5D", "123", std::nullopt},    // the serial alone is not enough
        {"Nikon", "Z 9", "", z9},
        {"", "", "", std::nullopt},
    };
    for (const auto& [make, model, serial, found] : cases)
        EXPECT_EQ(dmFindCameraByIdentity(make, model, serial), found) << make << " / " << model << " / " << serial;
}

TEST_F(Cameras, PhotosAreNumberedFromOneAndTheServerCounterOnlyRaisesIt) {
    const String camera = newCamera();
    delivered();
    // The row stores the number to be given out next, so after these two calls it holds 3. The
    // first call inserts the counter, later ones update it.
    EXPECT_EQ(dmNextSeqnum(camera, 10), 1);
    EXPECT_EQ(dmNextSeqnum(camera, 11), 2);
    EXPECT_EQ(delivered(), (Events{"RowInserted CameraSeqnums 1", "RowUpdated CameraSeqnums 1"}));

    // The row stands at next number 3 and time 11, the incoming one at 10 and 5. The fields are
    // merged separately, giving 10 and 11, a pair that neither side had.
    EXPECT_TRUE(dmMergeSeqnum(CameraSeqnumT{camera, 10, 5}));
    EXPECT_EQ(delivered(), Events{"RowUpdated CameraSeqnums 1"});
    const std::optional<CameraSeqnumT> merged = dmGetSeqnum(camera);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->next_seqnum, 10);
    EXPECT_EQ(merged->updated_at, 11);  // each value keeps the larger

    // Both values are below the stored 10 and 11, so there is no write and therefore no event.
    EXPECT_TRUE(dmMergeSeqnum(CameraSeqnumT{camera, 4, 3}));  // smaller: nothing written
    EXPECT_EQ(delivered(), Events{});
    // Numbering continues from the merged value; 3 to 9 are skipped, since the other side may have
    // used them.
    EXPECT_EQ(dmNextSeqnum(camera, 12), 10);
    EXPECT_EQ(dmGetSeqnumCameraUuidByRowid(1), camera);

    // No camera is registered under this id here; a counter may be stored without one.
    EXPECT_TRUE(dmMergeSeqnum(CameraSeqnumT{String("pulled"), 7, 1}));  // a counter new to this library
    EXPECT_EQ(dmGetSeqnum(String("pulled"))->next_seqnum, 7);
}

TEST_F(Cameras, NumbersNeverRepeatAcrossReopening) {
    const String camera = newCamera();
    ASSERT_EQ(dmGetPhoto(newPhoto(camera))->seqnum, 1);
    // The full close makes the next number come from the file and not from anything held in
    // memory.
    dbClose();
    ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
    EXPECT_EQ(dmGetPhoto(newPhoto(camera))->seqnum, 2);
    // Unlike dbClose(), this needs no dbOpen() afterwards: the next call that uses the database
    // works again.
    dbCloseConnection();
    EXPECT_EQ(dmGetPhoto(newPhoto(camera))->seqnum, 3);
}

TEST_F(Cameras, NumbersNeverRepeatAcrossThreads) {
    const String camera = newCamera();
    constexpr int kPhotosPerThread = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&camera] {
            for (int i = 0; i < kPhotosPerThread; ++i)
                EXPECT_FALSE(newPhoto(camera).empty());
            // Closed before the thread ends, while the other threads may still be adding photos.
            dbCloseConnection();
        });
    for (std::thread& thread : threads)
        thread.join();
    // 180 distinct numbers with a maximum of 180 can only be 1 to 180, so there is neither a
    // repeat nor a gap, and the counter must stand at 181.
    EXPECT_EQ(queryInt("SELECT COUNT(DISTINCT seqnum) FROM photos"), 3 * kPhotosPerThread);
    EXPECT_EQ(queryInt("SELECT MAX(seqnum) FROM photos"), 3 * kPhotosPerThread);
    EXPECT_EQ(dmGetSeqnum(camera)->next_seqnum, 3 * kPhotosPerThread + 1);
}

}  // namespace
}  // namespace qz
