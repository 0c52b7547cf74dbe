// Device profiles: what is known about a camera beyond its DeviceInfo (operations and properties
// with names, types and labelled values; names for the other PTP code tables; traits; sensor size).
// A profile is composed from layers: the "standard" base, then the chain of layers that best match
// the camera, farthest ancestor first, so that the closest layer wins code by code. Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/qzcore_string.h"
#include "ptp/qzptp_dataset.h"
#include "ptp/qzptp_value.h"

namespace qz {

struct PtpProfileOperation {
    uint16_t code = 0;
    String name;
    std::array<uint8_t, 2> commandParams{};  // first and second; both 0 when not given
    std::vector<String> paramNames;
    uint8_t dataPhase = 0;  // 0 none, 1 in, 2 out
    uint8_t responseParams = 0;
    std::vector<String> responseParamNames;
    bool requiresSession = true;
};

struct PtpProfilePropertyValue {
    PtpValue value;  // of the property's data type: text for STR, signed or unsigned 64-bit otherwise
    String label;
    String format;
    String size;
    String storageMode;
    String compression;
    bool preferred = false;
};

struct PtpProfileProperty {
    uint16_t code = 0;
    String name;
    uint16_t dataType = 0;
    bool writable = false;
    std::vector<PtpProfilePropertyValue> values;
};

// A name for a code of one of the PTP code tables.
struct PtpProfileName {
    uint16_t code = 0;
    String name;
};
using PtpProfileResponse = PtpProfileName;
using PtpProfileObjectFormat = PtpProfileName;
using PtpProfileObjectProperty = PtpProfileName;
using PtpProfileDataType = PtpProfileName;
using PtpProfileFormFlag = PtpProfileName;
using PtpProfileAssociationType = PtpProfileName;
using PtpProfileStorageType = PtpProfileName;
using PtpProfileFilesystemType = PtpProfileName;
using PtpProfileAccessCapability = PtpProfileName;
using PtpProfileProtectionStatus = PtpProfileName;
using PtpProfileFunctionalMode = PtpProfileName;

struct PtpProfileEvent {
    uint16_t code = 0;
    String name;
    std::vector<String> params;
};

// One layer, as read from one profile file.
struct PtpProfileLayer {
    String name;     // "standard" marks the base layer
    String extends;  // the layer this one builds on; empty for none
    uint32_t vendorExtensionId = 0;       // match: 0 = any
    uint16_t vendorExtensionVersion = 0;  // match: 0 = any
    std::vector<String> models;           // match: Model patterns, "*" = any run of bytes
    std::vector<String> traits;
    uint32_t sensorWidth = 0;  // 0 = not given
    uint32_t sensorHeight = 0;
    std::vector<PtpProfileOperation> operations;
    std::vector<PtpProfileProperty> properties;
    std::vector<PtpProfileResponse> responses;
    std::vector<PtpProfileEvent> events;
    std::vector<PtpProfileObjectFormat> objectFormats;
    std::vector<PtpProfileObjectProperty> objectProperties;
    std::vector<PtpProfileDataType> dataTypes;
    std::vector<PtpProfileFormFlag> formFlags;
    std::vector<PtpProfileAssociationType> associationTypes;
    std::vector<PtpProfileStorageType> storageTypes;
    std::vector<PtpProfileFilesystemType> filesystemTypes;
    std::vector<PtpProfileAccessCapability> accessCapabilities;
    std::vector<PtpProfileProtectionStatus> protectionStatuses;
    std::vector<PtpProfileFunctionalMode> functionalModes;
};

using PtpProfileNames = std::map<uint16_t, String>;

class PtpProfile;

// The plain name lists (every code table but operations, properties and events), with the key a
// profile file gives each and the map of the composed profile it fills.
struct PtpProfileNameList {
    const char* key;
    std::vector<PtpProfileName> PtpProfileLayer::*layer;
    std::map<uint16_t, String> PtpProfile::*profile;
};
extern const std::array<PtpProfileNameList, 11> PTP_PROFILE_NAME_LISTS;

// The composed profile of one device.
class PtpProfile {
public:
    std::map<uint16_t, PtpProfileOperation> operations;
    std::map<uint16_t, PtpProfileProperty> properties;
    PtpProfileNames responses;
    PtpProfileNames events;  // an event keeps only its name
    PtpProfileNames objectFormats;
    PtpProfileNames objectProperties;
    PtpProfileNames dataTypes;
    PtpProfileNames formFlags;
    PtpProfileNames associationTypes;
    PtpProfileNames storageTypes;
    PtpProfileNames filesystemTypes;
    PtpProfileNames accessCapabilities;
    PtpProfileNames protectionStatuses;
    PtpProfileNames functionalModes;
    std::vector<String> traits;  // each once, in the order first met
    uint32_t sensorWidth = 0;    // 0 until a layer gives both
    uint32_t sensorHeight = 0;

    // Merges a layer over the profile: its records replace those of the same code whole (a
    // property's value list included), its names replace names, its traits are added once, and
    // its sensor size replaces the profile's only when it gives both sides.
    void add(const PtpProfileLayer& layer);

    // Exact, case-sensitive.
    bool hasTrait(std::string_view trait) const;
    // Null for an unknown code; valid while the profile lives unchanged.
    const PtpProfileOperation* operation(uint16_t code) const;
    const PtpProfileProperty* property(uint16_t code) const;

    // The name of a code, empty when the code is unknown.
    String responseName(uint16_t code) const { return nameIn(responses, code); }
    String eventName(uint16_t code) const { return nameIn(events, code); }
    String formatName(uint16_t code) const { return nameIn(objectFormats, code); }
    String objectPropertyName(uint16_t code) const { return nameIn(objectProperties, code); }
    String dataTypeName(uint16_t code) const { return nameIn(dataTypes, code); }
    String formFlagName(uint16_t code) const { return nameIn(formFlags, code); }
    String associationTypeName(uint16_t code) const { return nameIn(associationTypes, code); }
    String storageTypeName(uint16_t code) const { return nameIn(storageTypes, code); }
    String filesystemTypeName(uint16_t code) const { return nameIn(filesystemTypes, code); }
    String accessCapabilityName(uint16_t code) const { return nameIn(accessCapabilities, code); }
    String protectionStatusName(uint16_t code) const { return nameIn(protectionStatuses, code); }
    String functionalModeName(uint16_t code) const { return nameIn(functionalModes, code); }

private:
    static String nameIn(const PtpProfileNames& names, uint16_t code);
};

// An empty profile with every non-null layer added in order.
PtpProfile ptpComposeProfile(std::span<const PtpProfileLayer* const> layers);

// The layer that best matches the camera, or null. A layer matches by its vendor extension id
// (non-zero and equal) or, with id 0, by its model patterns alone; a set version and patterns must
// also agree. Score 8 x (literal bytes of the best matching pattern) + 4 x (has patterns) + 2 x (has
// a version) + 1; the first of equal scores wins.
const PtpProfileLayer* ptpMatchLayer(std::span<const PtpProfileLayer> layers, const PtpDeviceInfo& deviceInfo);

// The base, then the matched layer's chain of ancestors by `extends` (at most 8 layers, farthest
// first), then the matched layer itself.
PtpProfile ptpResolveProfile(const PtpProfileLayer& base, std::span<const PtpProfileLayer> layers,
                             const PtpDeviceInfo& deviceInfo);

// Whether the whole text matches the pattern, byte for byte, "*" standing for any run of bytes.
bool ptpModelMatches(std::string_view pattern, std::string_view model);

}  // namespace qz
