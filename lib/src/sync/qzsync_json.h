// The upload bodies: one JSON object per library record, written by hand with a fixed key order and
// no whitespace. Every key is present (empty text as ""), except "bytes" of a rendition without
// bytes. Text is copied byte for byte apart from the escapes JSON requires; it is not validated.
// The writers touch no shared state and may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/qzcore_string.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_histograms.h"
#include "db/qzdm_nodes.h"
#include "db/qzdm_photo_sessions.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_ratings.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_seqnums.h"
#include "db/qzdm_sessions.h"
#include "db/qzdm_tags.h"

namespace qz {

// `tags`: the photo's current tag texts, written in the given order between "height" and
// "deleted_at". The seqnum is written as an unsigned 64-bit number.
String serialisePhotoToJson(const PhotoT& photo, std::span<const String> tags);
String serialiseTagToJson(const TagT& tag);
String serialiseRatingToJson(const RatingT& rating);
// Each channel as many numbers as the record holds, in the order red, green, blue, luma.
String serialiseHistogramToJson(const PhotoHistogramT& histogram);
String serialisePhotoSessionToJson(const PhotoSessionT& link);
// `tags`: the session's current tag texts, written last.
String serialiseSessionToJson(const CaptureSessionT& session, std::span<const String> tags);
String serialiseCameraModelToJson(const CameraModelT& model);
String serialiseCameraToJson(const CameraT& camera);
// The next seqnum is written as an unsigned 64-bit number.
String serialiseCameraSeqnumToJson(const CameraSeqnumT& seqnum);
// `kinds`: the rendition kind texts released, in the given order.
String serialiseRenditionReleaseToJson(const String& photoUuid, std::span<const String> kinds);
// `cameras`: the uuids of the cameras attached now, written last.
String serialiseNodeToJson(const NodeT& node, std::span<const String> cameras);
// The file's bytes go in "bytes" as Base64, a member left out when `bytes` is empty. The body's room
// is reserved once for the whole Base64 text, so a large file never makes it grow.
String serialiseRenditionToJson(const RenditionT& rendition, std::span<const uint8_t> bytes);

// Appends standard Base64 (RFC 4648, with "=" padding, no line breaks) of `bytes` to `out`,
// reserving its exact length first. An empty span appends nothing.
void appendBase64(std::string& out, std::span<const uint8_t> bytes);

}  // namespace qz
