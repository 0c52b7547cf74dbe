// The account's devices and a photo's holders: GETs through the URL builder, bodies read with
// exceptions off, and the answers stored whole. A device listing that cannot be believed empties
// the stored list rather than leaving one that may be stale.
#include "sync/qzsync_devices.h"

#include <nlohmann/json.hpp>

#include "core/qzcore_log.h"
#include "core/qzcore_time.h"
#include "sync/qzsync_pull.h"

namespace qz {
namespace {

using nlohmann::json;

// The log topic of a device listing that cannot be believed, which every pass would repeat.
constexpr std::string_view kDeviceListingTopic = "qzsync/pull device listing";

// Expects an object with a non-empty id, which readDevices checks before calling.
AccountDeviceT deviceOf(const json& entry) {
    AccountDeviceT device;
    device.device_id = pull::fieldString(entry, "id");
    device.name = pull::fieldString(entry, "name");
    device.platform = pull::fieldString(entry, "platform");
    device.live = pull::fieldBool(entry, "is_live");
    device.reports_cameras = pull::fieldBool(entry, "reports_cameras");
    // A missing or non-array "cameras" member leaves the list empty; the device itself is kept.
    if (const auto cameras = entry.find("cameras"); cameras != entry.end() && cameras->is_array()) {
        for (const json& name : *cameras) {
            // The limit counts names kept, not entries read, so a skipped non-string entry uses up
            // no place.
            if (device.cameras.size() >= kDeviceCameraLimit)
                break;
            if (name.is_string())
                device.cameras.emplace_back(name.get_ref<const std::string&>());
        }
    }
    device.paired_at = static_cast<int64_t>(pull::fieldUint(entry, "paired_at"));
    device.last_seen_at = static_cast<int64_t>(pull::fieldUint(entry, "last_seen_at"));
    device.held_originals = static_cast<int64_t>(pull::fieldUint(entry, "held_originals"));
    device.held_original_bytes = static_cast<int64_t>(pull::fieldUint(entry, "held_original_bytes"));
    device.held_displays = static_cast<int64_t>(pull::fieldUint(entry, "held_displays"));
    return device;
}

// A failed write is only logged: both callers in syncPullHolders return false whatever happens
// here.
void failHolderCheck(const String& photoUuid, int64_t answeredAt) {
    if (!dmFailHolderCheck(photoUuid, answeredAt))
        logPrint(QZ_LOG_WARNING, "qzsync/pull: could not record a failed holder check");
}

}  // namespace

namespace pull {

void clearDevices() {
    if (!dmSetAccountDevices({}))
        logPrint(QZ_LOG_WARNING, "qzsync/pull: could not clear the devices");
}

// Strict about type: a missing member, the number 1 or the string "true" all read as false. The
// is_boolean test must come before get, which raises a type error on any other kind of value.
bool fieldBool(const json& object, std::string_view name) {
    if (!object.is_object())
        return false;
    const auto member = object.find(name);
    return member != object.end() && member->is_boolean() && member->get<bool>();
}

// Nothing means the listing is not believed, while an empty vector is a believed listing without
// usable devices. syncPullDevices stores an empty list for both but reports the first as a
// failure.
std::optional<std::vector<AccountDeviceT>> readDevices(std::string_view body) {
    // Reading stops at the first device past the limit: a list that long is not believed anyway.
    bool more = false;
    const json listing = parseJsonArrayHead(body, kDeviceLimit, more);
    if (!listing.is_array()) {
        logPrintOnce(QZ_LOG_WARNING, kDeviceListingTopic, "not an array",
                     "qzsync/pull: device listing was not an array");
        return std::nullopt;
    }
    if (more) {
        logPrintOnce(QZ_LOG_WARNING, kDeviceListingTopic, "too long",
                     qz::format("qzsync/pull: device listing has more than the {} entries believed", kDeviceLimit));
        return std::nullopt;
    }
    // A believed listing ends the run of bad ones, so the next bad one is logged again.
    logForgetCauses(kDeviceListingTopic);
    std::vector<AccountDeviceT> devices;
    // An entry that is no object or has no id is dropped alone; the rest of the listing still
    // counts.
    for (const json& entry : listing)
        if (entry.is_object() && !fieldString(entry, "id").empty())
            devices.push_back(deviceOf(entry));
    return devices;
}

// Flattens the lists under "holders" into one row per kind and device, so a device listed under
// two kinds gives two rows. Unlike readDevices, it cuts an overlong answer short instead of
// refusing it.
std::optional<std::vector<PhotoHolderT>> readHolders(std::string_view body) {
    const json answer = parseJsonBody(body);
    // For an answer that is no object, end() only fills the variable; the next condition tests
    // is_object first, so kinds is not dereferenced then.
    const auto kinds = answer.is_object() ? answer.find("holders") : answer.end();
    if (!answer.is_object() || kinds == answer.end() || !kinds->is_object()) {
        logPrint(QZ_LOG_WARNING, "qzsync/pull: holder answer was not an object");
        return std::nullopt;
    }
    // An object's members iterate in byte order of their keys.
    std::vector<PhotoHolderT> holders;
    for (const auto& [kind, entries] : kinds->items()) {
        if (!entries.is_array())
            continue;
        for (const json& entry : entries) {
            // One limit spans all kinds together. With keys "original" and "original-display", the
            // first sorts earlier, so its holders are kept first and the cut falls on the later
            // kind.
            if (holders.size() >= kHolderLimit)
                return holders;
            if (!entry.is_object())
                continue;
            PhotoHolderT holder;
            holder.kind = String(kind);
            holder.device_id = fieldString(entry, "id");
            holder.name = fieldString(entry, "name");
            holder.live = fieldBool(entry, "is_live");
            holder.is_you = fieldBool(entry, "is_you");
            holder.last_seen_at = static_cast<int64_t>(fieldUint(entry, "last_seen_at"));
            if (!holder.device_id.empty())
                holders.push_back(std::move(holder));
        }
    }
    return holders;
}

}  // namespace pull

bool syncPullDevices(HttpClient& client, std::string_view baseUrl, std::string_view token) {
    const std::optional<HttpBytesResponse> answer = client.getJson(httpUrl(baseUrl, {"api", "devices"}), token);
    // No answer, a status other than 200 and an unbelieved body all become nothing here and share
    // one failure path.
    const std::optional<std::vector<AccountDeviceT>> devices =
        answer && answer->status == 200 ? pull::readDevices(pull::bodyText(answer->body)) : std::nullopt;
    if (!devices) {
        pull::clearDevices();
        return false;
    }
    return dmSetAccountDevices(*devices);
}

bool syncPullHolders(HttpClient& client, std::string_view baseUrl, std::string_view token, const String& photoUuid) {
    // Taken before the request goes out, so an ask that syncCheckHolders records while the request
    // is under way carries the later time.
    const int64_t answeredAt = nowMicros();
    const std::optional<HttpBytesResponse> answer =
        client.getJson(httpUrl(baseUrl, {"api", "photos", photoUuid.view(), "holders"}), token);
    // Recorded as a failed check, not as an empty holder list, which would say that no device
    // holds the photo.
    if (!answer || (answer->status != 200 && answer->status != 404)) {
        failHolderCheck(photoUuid, answeredAt);
        return false;
    }
    // A 404 counts as an answer: the photo is stored as having no holders, and the result is that
    // of the write.
    if (answer->status == 404)
        return dmSetHolders(photoUuid, {}, answeredAt);
    const std::optional<std::vector<PhotoHolderT>> holders = pull::readHolders(pull::bodyText(answer->body));
    if (!holders) {
        failHolderCheck(photoUuid, answeredAt);
        return false;
    }
    return dmSetHolders(photoUuid, *holders, answeredAt);
}

}  // namespace qz
