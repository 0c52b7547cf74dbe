// Composing device profiles: merging layers code by code, scoring layers against a DeviceInfo, and
// resolving a device's chain of layers. Layers are only read; a profile is built afresh each time.
#include "ptp/qzptp_profile.h"

#include <algorithm>

namespace qz {

namespace {

// Counts the matched layer and its ancestors, not the base. The limit also ends a chain whose
// `extends` names form a loop, which would otherwise never finish.
constexpr size_t MAX_CHAIN_LAYERS = 8;

// The number of bytes other than "*" in a pattern.
uint64_t literalBytes(std::string_view pattern) {
    return pattern.size() - static_cast<uint64_t>(std::count(pattern.begin(), pattern.end(), '*'));
}

// The layer's score for the camera; 0 when it is no candidate.
uint64_t matchScore(const PtpProfileLayer& layer, const PtpDeviceInfo& deviceInfo) {
    const bool hasModels = !layer.models.empty();
    // A layer with a vendor id needs that exact id. One without an id needs model patterns, so a
    // layer that sets only a version, or nothing at all, is never a candidate.
    if (layer.vendorExtensionId != 0 ? layer.vendorExtensionId != deviceInfo.vendorExtensionId : !hasModels)
        return 0;
    if (layer.vendorExtensionVersion != 0 && layer.vendorExtensionVersion != deviceInfo.vendorExtensionVersion)
        return 0;
    uint64_t literal = 0;
    bool modelMatched = false;
    // The longest matching pattern counts, wherever it stands in the list, so every pattern is
    // tried.
    for (const String& pattern : layer.models) {
        if (ptpModelMatches(pattern, deviceInfo.model)) {
            modelMatched = true;
            literal = std::max(literal, literalBytes(pattern));
        }
    }
    if (hasModels && !modelMatched)
        return 0;
    // The last three terms add up to at most 7, so one more literal byte outweighs them all:
    // "ABC*" without a version scores 24 + 4 + 1 = 29 and beats "AB*" with one, 16 + 4 + 2 + 1 =
    // 23. The final 1 keeps a match by vendor id alone above 0, which means no match.
    return 8 * literal + 4 * uint64_t{hasModels} + 2 * uint64_t{layer.vendorExtensionVersion != 0} + 1;
}

// The first layer of that name wins. Null, for a name that is not in the list, simply ends the
// chain in ptpResolveProfile.
const PtpProfileLayer* layerNamed(std::span<const PtpProfileLayer> layers, const String& name) {
    for (const PtpProfileLayer& layer : layers)
        if (layer.name == name)
            return &layer;
    return nullptr;
}

}  // namespace

// Both PtpProfile::add and the file loader walk this table, so a row here is all that either needs
// to handle a list. The array size must equal the number of rows: a spare element would hold null
// member pointers, which both of them dereference.
const std::array<PtpProfileNameList, 11> PTP_PROFILE_NAME_LISTS = {{
    {"response", &PtpProfileLayer::responses, &PtpProfile::responses},
    {"objectFormat", &PtpProfileLayer::objectFormats, &PtpProfile::objectFormats},
    {"objectProperty", &PtpProfileLayer::objectProperties, &PtpProfile::objectProperties},
    {"dataType", &PtpProfileLayer::dataTypes, &PtpProfile::dataTypes},
    {"formFlag", &PtpProfileLayer::formFlags, &PtpProfile::formFlags},
    {"associationType", &PtpProfileLayer::associationTypes, &PtpProfile::associationTypes},
    {"storageType", &PtpProfileLayer::storageTypes, &PtpProfile::storageTypes},
    {"filesystemType", &PtpProfileLayer::filesystemTypes, &PtpProfile::filesystemTypes},
    {"accessCapability", &PtpProfileLayer::accessCapabilities, &PtpProfile::accessCapabilities},
    {"protectionStatus", &PtpProfileLayer::protectionStatuses, &PtpProfile::protectionStatuses},
    {"functionalMode", &PtpProfileLayer::functionalModes, &PtpProfile::functionalModes},
}};

void PtpProfile::add(const PtpProfileLayer& layer) {
    // Assigning by code also settles duplicates inside one layer: the last record stands.
    for (const PtpProfileOperation& operation : layer.operations)
        operations[operation.code] = operation;
    for (const PtpProfileProperty& property : layer.properties)
        properties[property.code] = property;
    // An entry with an empty name still overwrites the earlier name, and the code then reads as
    // unknown.
    for (const PtpProfileNameList& list : PTP_PROFILE_NAME_LISTS)
        for (const PtpProfileName& entry : layer.*list.layer)
            (this->*list.profile)[entry.code] = entry.name;
    for (const PtpProfileEvent& event : layer.events)
        events[event.code] = event.name;
    for (const String& trait : layer.traits)
        if (!hasTrait(trait))
            traits.push_back(trait);
    // Taking both sides together keeps the width of one layer from being paired with the height of
    // another.
    if (layer.sensorWidth != 0 && layer.sensorHeight != 0) {
        sensorWidth = layer.sensorWidth;
        sensorHeight = layer.sensorHeight;
    }
}

bool PtpProfile::hasTrait(std::string_view trait) const {
    return std::find(traits.begin(), traits.end(), trait) != traits.end();
}

const PtpProfileOperation* PtpProfile::operation(uint16_t code) const {
    auto it = operations.find(code);
    return it == operations.end() ? nullptr : &it->second;
}

const PtpProfileProperty* PtpProfile::property(uint16_t code) const {
    auto it = properties.find(code);
    return it == properties.end() ? nullptr : &it->second;
}

String PtpProfile::nameIn(const PtpProfileNames& names, uint16_t code) {
    // Uses find, since operator[] would insert the missing code and cannot be called on a const
    // map.
    auto it = names.find(code);
    return it == names.end() ? String() : it->second;
}

PtpProfile ptpComposeProfile(std::span<const PtpProfileLayer* const> layers) {
    PtpProfile profile;
    for (const PtpProfileLayer* layer : layers)
        if (layer)
            profile.add(*layer);
    return profile;
}

bool ptpModelMatches(std::string_view pattern, std::string_view model) {
    // Greedy matching with one back-track point: the last "*" seen and where its run ends.
    size_t p = 0, m = 0;
    size_t starAt = std::string_view::npos, runEnd = 0;
    while (m < model.size()) {
        // Tested before the literal comparison, so a "*" in the pattern is a wildcard even where
        // the model has a "*" too. Its run starts empty.
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            runEnd = m;
        } else if (p < pattern.size() && pattern[p] == model[m]) {
            ++p;
            ++m;
        } else if (starAt != std::string_view::npos) {
            // On a mismatch the last "*" takes one more byte and matching restarts right after it.
            // For "A*BC" against "ABBC", the run is empty at first, "C" fails on the second "B",
            // the run grows to "B", and "BC" then matches the rest.
            p = starAt + 1;
            m = ++runEnd;
        } else {
            return false;
        }
    }
    // With the model used up, only "*" can still match, as an empty run. "AB" against "A" stops at
    // "B" and fails.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

const PtpProfileLayer* ptpMatchLayer(std::span<const PtpProfileLayer> layers, const PtpDeviceInfo& deviceInfo) {
    const PtpProfileLayer* best = nullptr;
    uint64_t bestScore = 0;
    for (const PtpProfileLayer& layer : layers) {
        const uint64_t score = matchScore(layer, deviceInfo);
        // Strictly greater, so a score of 0 never selects a layer and the earlier of two equals
        // stays.
        if (score > bestScore) {
            best = &layer;
            bestScore = score;
        }
    }
    return best;
}

PtpProfile ptpResolveProfile(const PtpProfileLayer& base, std::span<const PtpProfileLayer> layers,
                             const PtpDeviceInfo& deviceInfo) {
    std::vector<const PtpProfileLayer*> chain;
    // The size is checked before each layer is added, closest first. Without a match the chain
    // stays empty and the profile is the base alone.
    for (const PtpProfileLayer* layer = ptpMatchLayer(layers, deviceInfo);
         layer && chain.size() < MAX_CHAIN_LAYERS;
         layer = layer->extends.empty() ? nullptr : layerNamed(layers, layer->extends))
        chain.push_back(layer);
    // The base goes in last because the reversal puts it first: matched M extending F gives M, F,
    // base, and is merged as base, F, M.
    chain.push_back(&base);
    std::reverse(chain.begin(), chain.end());
    return ptpComposeProfile(chain);
}

}  // namespace qz
