/*
 * Packs one camera property state into a FlatBuffers message and spells its bytes as hex, ready to
 * be placed in an SQL blob literal.
 */
#include "support/property_blobs.h"

#include <cstdio>

#include "camera_property_state_generated.h"

namespace tambri::test {

std::string propertyBlobHex(const std::string& id, const std::string& current, bool writable, const Choices& choices) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<qz::CameraPropertyOption>> options;
    for (const auto& [value, label] : choices)
        options.push_back(
            qz::CreateCameraPropertyOption(builder, builder.CreateString(value), builder.CreateString(label)));
    // FlatBuffers cannot build a string or vector while a table is open, so every part is finished
    // before CreateCameraPropertyState refers to it.
    const auto optionVector = builder.CreateVector(options);
    const auto idText = builder.CreateString(id);
    const auto currentText = builder.CreateString(current);
    builder.Finish(qz::CreateCameraPropertyState(builder, 0, idText, 0, writable, false, currentText, optionVector));
    std::string hex;
    for (size_t i = 0; i < builder.GetSize(); ++i) {
        // Two digits and the closing null; the padding keeps byte 10 as "0A", so each byte takes
        // exactly two characters.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", builder.GetBufferPointer()[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace tambri::test
