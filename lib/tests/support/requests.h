// Builds request messages as the host application does, from the schema's object types:
// requestMessage(SetRatingT{...}) or requestMessage(CaptureT{}, 3).
#pragma once

#include <cstdint>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "core/qzcore_string.h"
#include "qz_generated.h"

namespace qz::test {

template <typename OpT>
std::vector<uint8_t> requestMessage(OpT op, uint32_t device = 0) {
    RequestT request;
    request.device = device;
    request.op.Set(std::move(op));
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(Request::Pack(builder, &request));
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

// A valid request without an op.
inline std::vector<uint8_t> requestWithoutOp(uint32_t device = 0) {
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(CreateRequest(builder, device));
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

inline Bytes bytesOf(const std::vector<uint8_t>& message) { return Bytes(message.data(), message.size()); }

}  // namespace qz::test
