// The request encoders: one qz.Request per call, built in a fresh 1 KiB builder (strings and vectors
// first in slot order, then the request table with its fields in slot order, then the root), with
// defaults left out, and handed to the core. A refused argument sends nothing and answers 0.
#include <flatbuffers/flatbuffers.h>

#include <string_view>
#include <vector>

#include "link/event_bridge.h"
#include "qz_generated.h"
#include "qzlib.h"

namespace {

using Builder = flatbuffers::FlatBufferBuilder;
using TableOffset = flatbuffers::Offset<void>;

// A starting size, not a limit: the builder grows its buffer when a long list of tags or keys
// needs more room.
constexpr size_t kInitialBufferBytes = 1024;

// Where each finished request goes: the core's own entry unless setRequestSender put another in
// its place. It is never null, so send calls it without a test. It is a plain variable without a
// lock, so change it only while no other thread is sending.
tambri::RequestSender requestSender = qzSendRequest;

// Null and "" count alike here. It guards the texts a request cannot do without (uuid, path,
// source, property id); tags and property values are tested for null alone, so an empty one of
// those is still sent.
bool missing(const char* text) { return text == nullptr || *text == '\0'; }
// CreateString measures its text up to the terminator, so a null must become "" before it gets
// there.
const char* orEmpty(const char* text) { return text ? text : ""; }

// Builds the request table with `table`, wraps it in the root and sends it.
template <typename BuildTable>
uint64_t send(qz::RequestOp op, uint32_t device, BuildTable table) {
    // The bytes belong to this local builder and are freed on return, so a sender must have read
    // or copied them before it returns.
    Builder builder(kInitialBufferBytes);
    // The body has to be finished before the root table is started: FlatBuffers cannot build one
    // table inside another, and the root stores only an offset to the body.
    const TableOffset body = table(builder);
    qz::RequestBuilder root(builder);
    root.add_op(body);
    root.add_device(device);  // left out when 0
    // The op is a union, stored as an offset and a type. The type alone tells the reader which
    // table the offset leads to, and the compiler does not check that `op` names the table that
    // `table` builds, so each caller must pass a matching pair.
    root.add_op_type(op);
    builder.Finish(root.Finish());
    // The buffer can be read only after Finish. The sender's answer is passed on as it is; the
    // encoders' own refusals return 0 before they get this far.
    return requestSender(builder.GetBufferPointer(), builder.GetSize());
}

// A request whose table has no fields.
template <typename Table>
uint64_t sendEmpty(qz::RequestOp op, uint32_t device) {
    // Even a request without fields needs a table, since the union must have an offset to point
    // at; the operation and the device say all the rest.
    return send(op, device, [](Builder& builder) {
        typename Table::Builder table(builder);
        return table.Finish().Union();
    });
}

// A request whose table is one string at slot 0, uuid or source; refused when `refuseEmpty` and
// the text is null or empty, else null is sent as "".
template <typename Table>
uint64_t sendOneString(qz::RequestOp op, const char* text, bool refuseEmpty) {
    // Only tambriStopTransfer and tambriSetCurrentSession pass false here; for them null and ""
    // become the same request, with an empty uuid.
    if (refuseEmpty && missing(text))
        return 0;
    // These requests are not about one device, so device 0 is given and the field stays out of the
    // root.
    return send(op, 0, [&](Builder& builder) {
        const auto string = builder.CreateString(orEmpty(text));
        typename Table::Builder table(builder);
        // The generated add method is named after its field, which differs between these tables,
        // so the offset is written by position. A vtable begins with two 16-bit sizes, so slot n
        // lies at 4 + 2n: slot 0 at 4, slot 1 at 6. A table used with this template must have a
        // string as its first field.
        table.fbb_.AddOffset(4, string);  // slot 0
        return table.Finish().Union();
    });
}

// The tags, keys and names of a list, in order, without its null entries.
std::vector<flatbuffers::Offset<flatbuffers::String>> stringList(Builder& builder, const char* const* texts,
                                                                 size_t count) {
    // The strings are written into the builder here, so this must run before the caller starts its
    // vector or its table; the caller then passes the offsets to CreateVector.
    std::vector<flatbuffers::Offset<flatbuffers::String>> strings;
    // A null array gives an empty list whatever the count says. With a count of 3, {"a", null,
    // "b"} gives two strings, "a" and "b"; empty texts and repeats are kept.
    for (size_t i = 0; texts != nullptr && i < count; ++i)
        if (texts[i] != nullptr)
            strings.push_back(builder.CreateString(texts[i]));
    return strings;
}

// A null pointer gives an empty list whatever the count, as no range can be formed from it.
// Otherwise the handles are copied in order, repeats included.
std::vector<uint32_t> handleList(const uint32_t* handles, size_t count) {
    return handles != nullptr ? std::vector<uint32_t>(handles, handles + count) : std::vector<uint32_t>();
}

// Shared by the four calls that add or remove a tag on a photo or a session: `op` says what is
// done and `target` says what kind of thing the uuid names. An empty tag is passed on; only a null
// one is refused.
uint64_t tagRequest(qz::RequestOp op, qz::TagOn target, const char* uuid, const char* tag) {
    if (missing(uuid) || tag == nullptr)
        return 0;
    return send(op, 0, [&](Builder& builder) {
        const auto targetUuid = builder.CreateString(uuid);
        const auto text = builder.CreateString(tag);
        qz::AddTagBuilder table(builder);  // RemoveTag has the same three slots
        table.add_target(target);
        table.add_target_uuid(targetUuid);
        table.add_tag(text);
        return table.Finish().Union();
    });
}

}  // namespace

namespace tambri {

// The sender before is handed back so that a caller can put it in again when done. Null brings
// back the core's own.
RequestSender setRequestSender(RequestSender sender) {
    const RequestSender previous = requestSender;
    requestSender = sender ? sender : qzSendRequest;
    return previous;
}

}  // namespace tambri

uint64_t tambriCapture(uint32_t device) { return sendEmpty<qz::Capture>(qz::RequestOp::Capture, device); }

uint64_t tambriSetCameraProperty(uint32_t device, const char* id, const char* value) {
    // An empty value is a value and is sent; only null means there is none.
    if (missing(id) || value == nullptr)
        return 0;
    return send(qz::RequestOp::SetCameraProperty, device, [&](Builder& builder) {
        const auto idText = builder.CreateString(id);
        const auto valueText = builder.CreateString(value);
        qz::SetCameraPropertyBuilder table(builder);
        table.add_id(idText);
        table.add_value(valueText);
        return table.Finish().Union();
    });
}

uint64_t tambriResyncAll() { return sendEmpty<qz::ResyncAll>(qz::RequestOp::ResyncAll, 0); }

uint64_t tambriInjectPhoto(uint32_t device, const char* path) {
    // Only the text is looked at, not whether a file is there.
    if (missing(path))
        return 0;
    return send(qz::RequestOp::InjectPhoto, device, [&](Builder& builder) {
        const auto pathText = builder.CreateString(path);
        qz::InjectPhotoBuilder table(builder);
        table.add_path(pathText);
        return table.Finish().Union();
    });
}

// Nothing is refused here: a null name goes as "" and null tags as an empty list, so a 0 from this
// call comes from the sender.
uint64_t tambriOpenSession(const char* name, const char* const* tags, size_t tagCount) {
    return send(qz::RequestOp::OpenSession, 0, [&](Builder& builder) {
        const auto nameText = builder.CreateString(orEmpty(name));
        const auto tagTexts = stringList(builder, tags, tagCount);
        // The vector holds offsets to the strings, so they come first, and the vector itself must
        // be complete before the table is started.
        const auto tagVector = builder.CreateVector(tagTexts);
        qz::OpenSessionBuilder table(builder);
        table.add_name(nameText);
        table.add_tags(tagVector);
        return table.Finish().Union();
    });
}

uint64_t tambriDeletePhoto(const char* uuid) {
    return sendOneString<qz::DeletePhoto>(qz::RequestOp::DeletePhoto, uuid, true);
}

uint64_t tambriDeleteSession(const char* uuid) {
    return sendOneString<qz::DeleteSession>(qz::RequestOp::DeleteSession, uuid, true);
}

uint64_t tambriDeletePhotoFiles(const char* uuid) {
    return sendOneString<qz::DeletePhotoFiles>(qz::RequestOp::DeletePhotoFiles, uuid, true);
}

uint64_t tambriDeletePhotoFilesEverywhere(const char* uuid) {
    return sendOneString<qz::DeletePhotoFilesEverywhere>(qz::RequestOp::DeletePhotoFilesEverywhere, uuid, true);
}

uint64_t tambriRemovePhotoTag(const char* uuid, const char* tag) {
    return tagRequest(qz::RequestOp::RemoveTag, qz::TagOn::Photo, uuid, tag);
}

uint64_t tambriRemoveSessionTag(const char* uuid, const char* tag) {
    return tagRequest(qz::RequestOp::RemoveTag, qz::TagOn::Session, uuid, tag);
}

uint64_t tambriSetRating(const char* uuid, uint8_t rating) {
    if (missing(uuid))
        return 0;
    return send(qz::RequestOp::SetRating, 0, [&](Builder& builder) {
        const auto uuidText = builder.CreateString(uuid);
        qz::SetRatingBuilder table(builder);
        table.add_uuid(uuidText);
        // The rating is passed on without a range check. A value equal to the schema's default is
        // not written, and the reader gets that default for the absent field.
        table.add_rating(rating);
        return table.Finish().Union();
    });
}

uint64_t tambriSetPhotoCulled(const char* uuid, bool culled) {
    if (missing(uuid))
        return 0;
    return send(qz::RequestOp::SetPhotoCulled, 0, [&](Builder& builder) {
        const auto uuidText = builder.CreateString(uuid);
        qz::SetPhotoCulledBuilder table(builder);
        table.add_uuid(uuidText);
        table.add_culled(culled);
        return table.Finish().Union();
    });
}

uint64_t tambriSetSyncLevel(int32_t level) {
    return send(qz::RequestOp::SetSyncLevel, 0, [&](Builder& builder) {
        qz::SetSyncLevelBuilder table(builder);
        // Only the low byte of the level is kept: 2 stays 2, 256 becomes 0 and -1 becomes 255.
        table.add_level(static_cast<qz::SyncLevel>(static_cast<uint8_t>(level & 0xFF)));
        return table.Finish().Union();
    });
}

uint64_t tambriRequestOriginal(const char* uuid) {
    return sendOneString<qz::RequestOriginal>(qz::RequestOp::RequestOriginal, uuid, true);
}

uint64_t tambriAutofocus(uint32_t device) { return sendEmpty<qz::Autofocus>(qz::RequestOp::Autofocus, device); }

uint64_t tambriRequestDisplay(const char* uuid, uint32_t patienceSeconds) {
    if (missing(uuid))
        return 0;
    return send(qz::RequestOp::RequestDisplay, 0, [&](Builder& builder) {
        const auto uuidText = builder.CreateString(uuid);
        qz::RequestDisplayBuilder table(builder);
        table.add_uuid(uuidText);
        table.add_patience(patienceSeconds);
        return table.Finish().Union();
    });
}

// Unlike tambriRequestOriginal, this accepts a null or empty uuid and sends it as "".
uint64_t tambriStopTransfer(const char* uuid) {
    return sendOneString<qz::StopTransfer>(qz::RequestOp::StopTransfer, uuid, false);
}

uint64_t tambriSetTransferHistoryDays(uint32_t days) {
    return send(qz::RequestOp::SetTransferHistoryDays, 0, [&](Builder& builder) {
        qz::SetTransferHistoryDaysBuilder table(builder);
        table.add_days(days);
        return table.Finish().Union();
    });
}

uint64_t tambriClearTransferHistory() {
    return sendEmpty<qz::ClearTransferHistory>(qz::RequestOp::ClearTransferHistory, 0);
}

uint64_t tambriCheckHolders(const char* uuid) {
    return sendOneString<qz::CheckHolders>(qz::RequestOp::CheckHolders, uuid, true);
}

uint64_t tambriAddPhotoTag(const char* uuid, const char* tag) {
    return tagRequest(qz::RequestOp::AddTag, qz::TagOn::Photo, uuid, tag);
}

uint64_t tambriAddSessionTag(const char* uuid, const char* tag) {
    return tagRequest(qz::RequestOp::AddTag, qz::TagOn::Session, uuid, tag);
}

uint64_t tambriSetCurrentSession(const char* uuid) {
    return sendOneString<qz::SetCurrentSession>(qz::RequestOp::SetCurrentSession, uuid, false);
}

uint64_t tambriScanCard(uint32_t device) { return sendEmpty<qz::ScanCard>(qz::RequestOp::ScanCard, device); }

// Null handles and a null session are sent as an empty list and "", not refused. The handles
// belong to the one device named in the root.
uint64_t tambriImportCardObjects(uint32_t device, const uint32_t* handles, size_t handleCount, bool restoreDeleted,
                                 const char* sessionUuid) {
    return send(qz::RequestOp::ImportCardObjects, device, [&](Builder& builder) {
        const auto handleVector = builder.CreateVector(handleList(handles, handleCount));
        const auto session = builder.CreateString(orEmpty(sessionUuid));
        qz::ImportCardObjectsBuilder table(builder);
        table.add_handles(handleVector);
        table.add_restore_deleted(restoreDeleted);
        table.add_session_uuid(session);
        return table.Finish().Union();
    });
}

uint64_t tambriRequestCardThumbnails(uint32_t device, const uint32_t* handles, size_t handleCount) {
    return send(qz::RequestOp::RequestCardThumbnails, device, [&](Builder& builder) {
        const auto handleVector = builder.CreateVector(handleList(handles, handleCount));
        qz::RequestCardThumbnailsBuilder table(builder);
        table.add_handles(handleVector);
        return table.Finish().Union();
    });
}

uint64_t tambriStopCardImport(uint32_t device) {
    return sendEmpty<qz::StopCardImport>(qz::RequestOp::StopCardImport, device);
}

uint64_t tambriScanFiles(const char* source, bool card) {
    if (missing(source))
        return 0;
    return send(qz::RequestOp::ScanFiles, 0, [&](Builder& builder) {
        const auto sourceText = builder.CreateString(source);
        qz::ScanFilesBuilder table(builder);
        table.add_source(sourceText);
        table.add_card(card);
        return table.Finish().Union();
    });
}

// Only the source is required. Keys that are null or all dropped still make a request, with an
// empty key list, and a null session goes as "".
uint64_t tambriImportFiles(const char* source, const char* const* keys, size_t keyCount, bool restoreDeleted,
                           const char* sessionUuid, bool reference) {
    if (missing(source))
        return 0;
    return send(qz::RequestOp::ImportFiles, 0, [&](Builder& builder) {
        const auto sourceText = builder.CreateString(source);
        // The key strings, their vector and the session text are all written before the table
        // builder exists; the two flags are stored in the table itself and need no such step.
        const auto keyTexts = stringList(builder, keys, keyCount);
        const auto keyVector = builder.CreateVector(keyTexts);
        const auto session = builder.CreateString(orEmpty(sessionUuid));
        qz::ImportFilesBuilder table(builder);
        table.add_source(sourceText);
        table.add_keys(keyVector);
        table.add_restore_deleted(restoreDeleted);
        table.add_session_uuid(session);
        table.add_reference(reference);
        return table.Finish().Union();
    });
}

uint64_t tambriRequestFileThumbnails(const char* source, const char* const* keys, size_t keyCount) {
    if (missing(source))
        return 0;
    return send(qz::RequestOp::RequestFileThumbnails, 0, [&](Builder& builder) {
        const auto sourceText = builder.CreateString(source);
        const auto keyTexts = stringList(builder, keys, keyCount);
        const auto keyVector = builder.CreateVector(keyTexts);
        qz::RequestFileThumbnailsBuilder table(builder);
        table.add_source(sourceText);
        table.add_keys(keyVector);
        return table.Finish().Union();
    });
}

uint64_t tambriStopFileImport(const char* source) {
    return sendOneString<qz::StopFileImport>(qz::RequestOp::StopFileImport, source, true);
}

uint64_t tambriForgetFileSource(const char* source) {
    return sendOneString<qz::ForgetFileSource>(qz::RequestOp::ForgetFileSource, source, true);
}

// Session::setPhotoDir takes a 0 from here to mean that the open core did not take the folder, and
// restarts the session instead.
uint64_t tambriSetPhotoFolder(const char* folder) {
    return sendOneString<qz::SetPhotoFolder>(qz::RequestOp::SetPhotoFolder, folder, true);
}
