// Building events and checking request messages before anything reads them. The verifier runs with
// a nesting depth of 64, at most 1,000,000 tables and the FlatBuffers size limit.
#include "event/qzevent_message.h"

#include <flatbuffers/flatbuffers.h>

#include "core/qzcore_log.h"

namespace qz {

namespace {

// The largest buffer FlatBuffers can address; anything larger is refused before verifying.
constexpr size_t MAX_SIZE = 2'147'483'647;

// Alignment is checked as well because fields are later read in place, so a buffer whose scalars
// sit at misaligned addresses is refused. The verifier keeps only the pointer, so the data must
// outlive it.
flatbuffers::Verifier makeVerifier(const uint8_t* data, size_t size) {
    flatbuffers::Verifier::Options options;
    options.max_depth = 64;
    options.max_tables = 1'000'000;
    options.check_alignment = true;
    return flatbuffers::Verifier(data, size, options);
}

}  // namespace

// CreateEvent takes the ids in slot order, so the two are swapped on the way in: rowid 7 with
// request 9 is passed on as 9, status, 7. Both are uint64_t, so the compiler would not notice a
// mix-up.
Bytes buildEvent(EventKind kind, uint32_t device, uint64_t rowid, uint64_t request, Status status, TableId table) {
    flatbuffers::FlatBufferBuilder builder(1024);
    builder.Finish(CreateEvent(builder, kind, device, request, status, rowid, table));
    // Only scalars are written here, so the size does not grow with the input; the assert catches
    // a table that has outgrown the inline form.
    QZ_ASSERT(builder.GetSize() <= Bytes::INLINE_CAPACITY);
    return Bytes(builder.GetBufferPointer(), builder.GetSize());
}

namespace {

// Here the request comes before the row id, the reverse of buildEvent.
Bytes folderEvent(EventKind kind, uint32_t device, uint64_t request, uint64_t rowid, Status status,
                  FolderProblem problem, std::string_view folder, uint64_t freeBytes, WaitingFates fates = {}) {
    flatbuffers::FlatBufferBuilder builder(256 + folder.size());
    // Strings must be finished before CreateEvent starts the table, since FlatBuffers does not
    // allow one object to be built inside another.
    const auto text = builder.CreateString(folder.data(), folder.size());
    builder.Finish(CreateEvent(builder, kind, device, request, status, rowid, TableId::None, text, problem, freeBytes,
                               fates.kept, fates.onCard));
    return Bytes(builder.GetBufferPointer(), builder.GetSize());
}

Status statusOf(FolderProblem problem) { return problem == FolderProblem::None ? Status::Ok : Status::Failed; }

}  // namespace

// The waiting count travels in the row id slot and the request stays 0: device 3 with 5 frames
// waiting gives request 0, rowid 5.
Bytes buildFolderEvent(uint32_t device, uint64_t waiting, FolderProblem problem, std::string_view folder,
                       uint64_t freeBytes, WaitingFates fates) {
    return folderEvent(EventKind::PhotoFolder, device, 0, waiting, statusOf(problem), problem, folder, freeBytes,
                       fates);
}

Bytes buildDataFolderEvent(FolderProblem problem, std::string_view folder, uint64_t freeBytes, std::string_view kept) {
    // With nothing to name, the kept field is left out altogether, so a reader gets a null string
    // instead of an empty one.
    if (kept.empty())
        return folderEvent(EventKind::DataFolder, 0, 0, 0, statusOf(problem), problem, folder, freeBytes);
    flatbuffers::FlatBufferBuilder builder(256 + folder.size() + kept.size());
    const auto text = builder.CreateString(folder.data(), folder.size());
    const auto keptText = builder.CreateString(kept.data(), kept.size());
    // The two zeros after the free bytes fill the slots of the waiting fates, which a data folder
    // does not have.
    builder.Finish(CreateEvent(builder, EventKind::DataFolder, 0, 0, statusOf(problem), 0, TableId::None, text, problem,
                               freeBytes, 0, 0, keptText));
    return Bytes(builder.GetBufferPointer(), builder.GetSize());
}

// The status is Failed whatever the problem says, unlike the folder state events, which derive it
// through statusOf.
Bytes buildFailedCompletionEvent(uint32_t device, uint64_t request, FolderProblem problem, std::string_view folder,
                                 uint64_t freeBytes) {
    return folderEvent(EventKind::CompletedRequest, device, request, 0, Status::Failed, problem, folder, freeBytes);
}

// The file name takes the text slot that holds the folder in the folder events, so a reader must
// look at the kind first.
Bytes buildFrameLostEvent(uint32_t device, std::string_view name) {
    flatbuffers::FlatBufferBuilder builder(256 + name.size());
    const auto text = builder.CreateString(name.data(), name.size());
    builder.Finish(CreateEvent(builder, EventKind::FrameLost, device, 0, Status::Failed, 0, TableId::None, text));
    return Bytes(builder.GetBufferPointer(), builder.GetSize());
}

const Request* requestFromMessage(const Bytes& message) {
    const uint8_t* data = message.data();
    const size_t size = message.size();
    // The size is tested before the root offset is read, as that read takes four bytes from the
    // start.
    if (!data || size <= 11 || size >= MAX_SIZE)
        return nullptr;
    // The offset is unsigned, so 0 is its only value that is not positive. In a 40-byte message a
    // root of 40 is refused here, while 39 goes on to the verifier.
    const auto root = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(data);
    if (root == 0 || root >= size)
        return nullptr;
    auto verifier = makeVerifier(data, size);
    if (!verifier.VerifyBuffer<Request>(nullptr))
        return nullptr;
    return flatbuffers::GetRoot<Request>(data);
}

// Needs only enough bytes for the root offset and leaves the rest to the verifier. The result
// points into `data`, which must stay alive and unchanged while the event is read.
const Event* eventFromMessage(const uint8_t* data, size_t size) {
    if (!data || size < sizeof(flatbuffers::uoffset_t) || size >= MAX_SIZE)
        return nullptr;
    auto verifier = makeVerifier(data, size);
    return verifier.VerifyBuffer<Event>(nullptr) ? flatbuffers::GetRoot<Event>(data) : nullptr;
}

}  // namespace qz
