// The account's devices and the holders of one photo, read from the server and stored whole: the
// device list is replaced by each listing, and emptied when a listing is missing or unusable; a
// photo's holders are replaced by each answer, and a failed answer marks its check failed. Runs on
// the sync puller thread; nothing is thrown.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/qzcore_string.h"
#include "db/qzdm_account_devices.h"
#include "db/qzdm_holders.h"
#include "sync/qzsync_http.h"

namespace qz {

// The most devices a listing may hold; a longer one is not believed.
inline constexpr size_t kDeviceLimit = 256;
// The most camera names kept of one device.
inline constexpr size_t kDeviceCameraLimit = 64;
// The most holders kept of one answer, over all kinds together.
inline constexpr size_t kHolderLimit = 1024;

// GETs "<base>/api/devices" and stores the list. False, with the stored list emptied, when no 200
// answer came (nothing logged: the puller reports the change) or the body was unusable (WARNING);
// also false when storing failed.
bool syncPullDevices(HttpClient& client, std::string_view baseUrl, std::string_view token);
// GETs "<base>/api/photos/<uuid>/holders" and stores the photo's holders, answering its check; a 404
// stores none. False, with the check recorded as failed, for no answer, another status or a body
// that is not an object with an object "holders" (WARNING); also false when storing failed.
bool syncPullHolders(HttpClient& client, std::string_view baseUrl, std::string_view token, const String& photoUuid);

namespace pull {

// Stores an empty device list; WARNING when that fails.
void clearDevices();
// True only when `object` holds the member as the JSON value true.
bool fieldBool(const nlohmann::json& object, std::string_view name);

// The devices of a listing body in order: objects with an "id", at most 64 string camera names
// each. Empty, with a WARNING, for a body that is not an array or holds over 256 elements.
std::optional<std::vector<AccountDeviceT>> readDevices(std::string_view body);
// The holders of an answer body, kinds in byte order of their keys, each kind's holders in the
// answer's order, at most 1024, only those with an "id". Empty, with a WARNING, for a body that is
// not an object with an object "holders".
std::optional<std::vector<PhotoHolderT>> readHolders(std::string_view body);

}  // namespace pull
}  // namespace qz
