// Event messages built with the generated builders, defaults left out as the core leaves them.
#include "support/event_messages.h"

namespace tambri::test {

// Builds the events that carry no text. Fields equal to their schema default are not written, so a
// reader gets the default back for them. The rowid travels as an unsigned number: -1 would go out
// as the largest 64-bit value.
Message eventMessage(qz::EventKind kind, uint32_t device, uint64_t request, int64_t rowid, qz::TableId table,
                     qz::Status status) {
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(qz::CreateEvent(builder, kind, device, request, status, static_cast<uint64_t>(rowid), table));
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

Message connecting(uint32_t device) { return eventMessage(qz::EventKind::Connecting, device); }
Message attach(uint32_t device) { return eventMessage(qz::EventKind::Attach, device); }
Message detach(uint32_t device) { return eventMessage(qz::EventKind::Detach, device); }
// The table goes along with the rowid, since the number alone does not say which table it belongs
// to.
Message cameraRowid(uint32_t device, int64_t rowid) {
    return eventMessage(qz::EventKind::CameraRowid, device, 0, rowid, qz::TableId::Cameras);
}
// With neither a folder nor a problem the short form is used and the text field is absent. A
// problem with an empty folder still takes the long form, with an empty string present.
Message completed(uint64_t request, qz::Status status, const std::string& folder, qz::FolderProblem problem) {
    if (folder.empty() && problem == qz::FolderProblem::None)
        return eventMessage(qz::EventKind::CompletedRequest, 0, request, 0, qz::TableId::None, status);
    flatbuffers::FlatBufferBuilder builder;
    // FlatBuffers does not allow a string to be started inside an open table, so the text is
    // created before CreateEvent.
    const auto text = builder.CreateString(folder);
    builder.Finish(qz::CreateEvent(builder, qz::EventKind::CompletedRequest, 0, request, status, 0, qz::TableId::None,
                                   text, problem));
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}
Message resync() { return eventMessage(qz::EventKind::Resync); }
// The status follows from the problem: Ok for None, Failed for anything else, so the two cannot
// disagree.
Message photoFolder(uint32_t device, const std::string& folder, qz::FolderProblem problem, uint64_t freeBytes,
                    uint64_t waiting, uint64_t kept, uint64_t onCard) {
    flatbuffers::FlatBufferBuilder builder;
    const auto text = builder.CreateString(folder);
    // The waiting count takes the place that holds the rowid in eventMessage, so the reader has to
    // go by the kind to know which it is.
    builder.Finish(qz::CreateEvent(builder, qz::EventKind::PhotoFolder, device, 0,
                                   problem == qz::FolderProblem::None ? qz::Status::Ok : qz::Status::Failed, waiting,
                                   qz::TableId::None, text, problem, freeBytes, kept, onCard));
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}
Message dataFolder(const std::string& folder, qz::FolderProblem problem, uint64_t freeBytes, const std::string& kept) {
    flatbuffers::FlatBufferBuilder builder;
    const auto text = builder.CreateString(folder);
    // A null offset leaves the field out, so an empty kept reads as absent. The folder text is
    // written even when it is empty.
    const auto keptText = kept.empty() ? flatbuffers::Offset<flatbuffers::String>() : builder.CreateString(kept);
    builder.Finish(qz::CreateEvent(builder, qz::EventKind::DataFolder, 0, 0,
                                   problem == qz::FolderProblem::None ? qz::Status::Ok : qz::Status::Failed, 0,
                                   qz::TableId::None, text, problem, freeBytes, 0, 0, keptText));
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}
// The name travels in the same field as the folder of the other events, and the status is Failed
// in each such message.
Message frameLost(uint32_t device, const std::string& name) {
    flatbuffers::FlatBufferBuilder builder;
    const auto text = builder.CreateString(name);
    builder.Finish(qz::CreateEvent(builder, qz::EventKind::FrameLost, device, 0, qz::Status::Failed, 0,
                                   qz::TableId::None, text));
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

}  // namespace tambri::test
