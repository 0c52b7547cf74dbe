// Camera models and bodies. Registration writes the model, the body and the end of a forgotten
// state in one immediate transaction, so a camera is registered whole or not at all; the ids are
// derived from the names alone and never depend on what this library already holds.
#include "db/qzdm_cameras.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/qzcore_format.h"
#include "core/qzcore_time.h"
#include "core/qzcore_uuid.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_rows.h"

namespace qz {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The first word of the trimmed make, lower-cased: "Canon Inc." and "CANON" both give "canon".
std::string makeWord(std::string_view make) {
    const std::string_view text = trimmed(make);
    return asciiLower(text.substr(0, text.find(' ')));
}

std::string modelKey(std::string_view model) { return asciiLower(trimmed(model)); }

// A file's model matches a stored one when the keys are equal or the file's key ends with the
// stored key after a space: "canon eos r5" matches "eos r5", but not the other way round.
bool modelMatches(const std::string& wanted, const std::string& stored) {
    if (wanted.empty() || stored.empty())
        return false;
    if (wanted == stored)
        return true;
    return wanted.size() > stored.size() && wanted.ends_with(stored) &&
           wanted[wanted.size() - stored.size() - 1] == ' ';
}

}  // namespace

String dmNormalizeSerial(const String& serial) {
    std::string_view text = trimmed(serial.view());
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    return text.empty() ? String("0") : String(text);
}

std::optional<String> dmRegisterCamera(const CameraModelT& model, const String& serial) {
    const String make(trimmed(model.make.view()));
    const String name(trimmed(model.model.view()));
    return dmRegisterCameraAs(uuidV5(UUID_NAMESPACE_QZ, format("{}|{}|{}", make, name, dmNormalizeSerial(serial))),
                              model, serial);
}

std::optional<String> dmRegisterCameraAs(const String& cameraUuid, const CameraModelT& model, const String& serial) {
    const String make(trimmed(model.make.view()));
    const String name(trimmed(model.model.view()));
    const String normalSerial = dmNormalizeSerial(serial);
    const String modelUuid = uuidV5(UUID_NAMESPACE_QZ, format("{}|{}", make, name));

    DbTransaction transaction(dbGetConnection());
    static thread_local DbCachedStatement insertModel(
        "INSERT OR IGNORE INTO camera_models (uuid, make, model) VALUES (?, ?, ?);");
    if (!dmFinished(insertModel.run(transaction).bindText(1, modelUuid).bindText(2, make).bindText(3, name)))
        return std::nullopt;
    // A (make, model) pair stored under another uuid leaves no row with this one: registration fails.
    static thread_local DbCachedStatement selectModel("SELECT id FROM camera_models WHERE uuid = ?;");
    const std::optional<int64_t> modelId = dmReadInt64(selectModel.run(transaction).bindText(1, modelUuid));
    if (!modelId)
        return std::nullopt;
    static thread_local DbCachedStatement insertCamera(
        "INSERT OR IGNORE INTO cameras (uuid, model_id, serial) VALUES (?, ?, ?);");
    if (!dmFinished(
            insertCamera.run(transaction).bindText(1, cameraUuid).bindInt64(2, *modelId).bindText(3, normalSerial)))
        return std::nullopt;
    // A forgotten camera comes back. This step's outcome does not decide the result, so it runs
    // without marking the transaction (it still runs inside it, on the same connection).
    static thread_local DbCachedStatement unforget(
        "UPDATE cameras SET forgotten_at = 0, forgotten_updated_at = ? WHERE uuid = ? AND forgotten_at != 0;");
    unforget.run().bindInt64(1, nowMicros()).bindText(2, cameraUuid).step();
    if (!transaction.commit())
        return std::nullopt;
    return cameraUuid;
}

std::optional<String> dmFindCameraByIdentity(std::string_view make, std::string_view model,
                                             std::string_view serial) {
    const std::string wantedMake = makeWord(make);
    const std::string wantedModel = modelKey(model);
    const bool hasSerial = !trimmed(serial).empty();
    const String wantedSerial = dmNormalizeSerial(String(serial));

    static thread_local DbCachedStatement select(
        "SELECT c.uuid, m.make, m.model, c.serial FROM cameras AS c JOIN camera_models AS m ON m.id = c.model_id;");
    DbStatement::Run run = select.run();
    std::optional<String> onlyMatch;
    int matches = 0;
    while (run.step() == DbStep::Row) {
        if (makeWord(run.columnText(1).view()) != wantedMake ||
            !modelMatches(wantedModel, modelKey(run.columnText(2).view())))
            continue;
        if (hasSerial) {
            if (run.columnText(3) == wantedSerial)
                return run.columnText(0);
            continue;
        }
        ++matches;
        onlyMatch = run.columnText(0);
    }
    if (hasSerial || matches != 1)
        return std::nullopt;
    return onlyMatch;
}

std::optional<CameraT> dmGetCamera(const String& uuid) {
    static thread_local DbCachedStatement select(
        "SELECT c.uuid, m.uuid, c.serial, c.shutter_count, c.forgotten_at, c.forgotten_updated_at "
        "FROM cameras c JOIN camera_models m ON m.id = c.model_id WHERE c.uuid = ?;");
    return dmReadRow(select.run().bindText(1, uuid), [](const DbStatement::Run& row) {
        return CameraT{row.columnText(0), row.columnText(1), row.columnText(2),
                       static_cast<uint64_t>(row.columnInt64(3)), row.columnInt64(4), row.columnInt64(5)};
    });
}

std::optional<CameraModelT> dmGetModel(const String& uuid) {
    static thread_local DbCachedStatement select("SELECT uuid, make, model FROM camera_models WHERE uuid = ?;");
    return dmReadRow(select.run().bindText(1, uuid), [](const DbStatement::Run& row) {
        return CameraModelT{row.columnText(0), row.columnText(1), row.columnText(2)};
    });
}

bool dmSetCameraShutterCount(const String& uuid, uint64_t count) {
    static thread_local DbCachedStatement update("UPDATE cameras SET shutter_count = ? WHERE uuid = ?;");
    return dmFinished(update.run().bindInt64(1, static_cast<int64_t>(count)).bindText(2, uuid));
}

bool dmSetCameraForgotten(const String& uuid, int64_t forgottenAt, int64_t updatedAt) {
    static thread_local DbCachedStatement update(
        "UPDATE cameras SET forgotten_at = ?, forgotten_updated_at = ? WHERE uuid = ? AND ? >= forgotten_updated_at;");
    return dmFinished(
        update.run().bindInt64(1, forgottenAt).bindInt64(2, updatedAt).bindText(3, uuid).bindInt64(4, updatedAt));
}

std::optional<int64_t> dmGetCameraRowid(const String& uuid) {
    static thread_local DbCachedStatement select("SELECT id FROM cameras WHERE uuid = ?;");
    return dmReadInt64(select.run().bindText(1, uuid));
}

std::optional<String> dmGetCameraUuidByRowid(int64_t rowid) {
    static thread_local DbCachedStatement select("SELECT uuid FROM cameras WHERE id = ?;");
    return dmReadText(select.run().bindInt64(1, rowid));
}

}  // namespace qz
