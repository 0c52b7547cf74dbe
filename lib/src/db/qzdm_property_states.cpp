// Camera property states in camera_property_states. Each row's data is one finished
// CameraPropertyState buffer without identifier or size prefix, which the application verifies
// and reads; we verify it too before unpacking.
#include "db/qzdm_property_states.h"

#include <flatbuffers/flatbuffers.h>

#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_rows.h"

namespace qz {

namespace {

// This is only the builder's starting size; a larger state makes it grow.
constexpr size_t kBuilderBytes = 1024;

// The application's limits for these messages.
bool isValidState(const Bytes& data) {
    // The limits bound how deeply tables may nest and how many may be visited. This check has to
    // come before GetCameraPropertyState, whose accessors follow the offsets in the buffer without
    // checking them against its size.
    flatbuffers::Verifier::Options options;
    options.max_depth = 64;
    options.max_tables = 1'000'000;
    options.check_alignment = true;
    flatbuffers::Verifier verifier(data.data(), data.size(), options);
    return VerifyCameraPropertyStateBuffer(verifier);
}

}  // namespace

bool dmSetCameraProperties(const String& cameraUuid, std::span<const CameraPropertyStateT> states) {
    static thread_local DbCachedStatement removeStates("DELETE FROM camera_property_states WHERE camera_uuid = ?;");
    static thread_local DbCachedStatement insert(
        "INSERT INTO camera_property_states (camera_uuid, property, data) VALUES (?, ?, ?);");
    // The removal and all insertions share this transaction, so a failure partway keeps the
    // camera's earlier states. With an empty list only the removal runs.
    DbTransaction transaction(dbGetConnection());
    removeStates.run(transaction).bindText(1, cameraUuid).step();
    for (const CameraPropertyStateT& state : states) {
        // A fresh builder for each state keeps every row to one finished buffer. The builder owns
        // the bytes that are bound below, so the statement is stepped before the builder goes out
        // of scope.
        flatbuffers::FlatBufferBuilder builder(kBuilderBytes);
        builder.Finish(CameraPropertyState::Pack(builder, &state));
        insert.run(transaction)
            .bindText(1, cameraUuid)
            .bindText(2, state.id)
            .bindBlob(3, {builder.GetBufferPointer(), builder.GetSize()})
            .step();
    }
    return transaction.commit();
}

std::vector<CameraPropertyStateT> dmGetCameraProperties(const String& cameraUuid) {
    // Rows are inserted in the order of the caller's list, and sorting by id gives that order
    // back.
    static thread_local DbCachedStatement select(
        "SELECT data FROM camera_property_states WHERE camera_uuid = ? ORDER BY id;");
    std::vector<CameraPropertyStateT> states;
    auto run = select.run();
    run.bindText(1, cameraUuid);
    while (run.step() == DbStep::Row) {
        const Bytes data = run.columnBlob(0);
        if (data.empty() || !isValidState(data))
            continue;
        // The element is added only after the checks, so a skipped row leaves no empty state in
        // the result.
        CameraPropertyStateT& state = states.emplace_back();
        GetCameraPropertyState(data.data())->UnPackTo(&state);
    }
    return states;
}

}  // namespace qz
