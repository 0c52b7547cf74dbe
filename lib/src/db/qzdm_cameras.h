// Camera bodies and camera models. Their ids are name-based (version 5) uuids of make, model and
// serial, so every device of an account derives the same id for the same camera. Rows are never
// deleted: a forgotten camera keeps its row and comes back when it is registered again.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/qzcore_string.h"

namespace qz {

struct CameraModelT {
    String uuid;
    String make;
    String model;
};

struct CameraT {
    String uuid;
    String model_uuid;
    String serial;                      // in the normal form of dmNormalizeSerial
    uint64_t shutter_count = 0;         // 0 = unknown
    int64_t forgotten_at = 0;           // 0 = not forgotten
    int64_t forgotten_updated_at = 0;   // when the forgotten state was last set
};

// Trimmed of ASCII white space, leading '0's dropped; "0" when nothing remains.
String dmNormalizeSerial(const String& serial);

// Registers the model and the body (make and model trimmed, serial normalised) and brings a
// forgotten body back. The camera uuid, or empty when any step failed (nothing is then written).
// The model's uuid is ignored: it is derived from make and model.
std::optional<String> dmRegisterCamera(const CameraModelT& model, const String& serial);
// The same under a uuid given by the account, which photos listed with it refer to, when it is not
// the one derived here.
std::optional<String> dmRegisterCameraAs(const String& cameraUuid, const CameraModelT& model, const String& serial);

// Finds a stored camera for the loose make, model and serial of an image file. With a serial, the
// first camera of a matching model with that serial; without one, the only camera of a matching
// model. Empty when there is none or, without a serial, more than one.
std::optional<String> dmFindCameraByIdentity(std::string_view make, std::string_view model,
                                             std::string_view serial);

std::optional<CameraT> dmGetCamera(const String& uuid);
std::optional<CameraModelT> dmGetModel(const String& uuid);
bool dmSetCameraShutterCount(const String& uuid, uint64_t count);
// An update at least as new as the stored one wins; true also when it lost.
bool dmSetCameraForgotten(const String& uuid, int64_t forgottenAt, int64_t updatedAt);
std::optional<int64_t> dmGetCameraRowid(const String& uuid);
std::optional<String> dmGetCameraUuidByRowid(int64_t rowid);

}  // namespace qz
