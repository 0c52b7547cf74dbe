// HEVC decoder configurations (whole hvcC boxes): the coded picture size from the first sequence
// parameter set that parses, and a minimal single-image HEIF file around an HEVC picture so that
// the HEIF decoder can read a picture stored in another container.
#pragma once

#include <optional>

#include "camera/qzimage_types.h"
#include "core/qzcore_string.h"

namespace qz {

// pic_width/height_in_luma_samples of the first SPS in the configuration that parses (the
// conformance window is not applied); none when no SPS does.
std::optional<ImageDimensions> hevcCodedSize(ByteSpan config);

// A HEIF file whose one hvc1 item (the primary) is data with the configuration and size given.
// Empty when config holds fewer than 24 bytes, data is empty or a side is outside 1..65,535.
Bytes hevcWrapAsHeif(ByteSpan config, ByteSpan data, uint32_t width, uint32_t height);

}  // namespace qz
