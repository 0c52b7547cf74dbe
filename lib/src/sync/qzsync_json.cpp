// The upload bodies, written straight into one byte string per body whose room is reserved once.
// Keys come in a fixed order with no whitespace; numbers are plain decimal from std::to_chars; text
// is treated as bytes: only '"', '\\' and bytes below 0x20 are escaped, everything else (0x7F, UTF-8
// and invalid bytes alike, and '/') is copied as it is.
#include "sync/qzsync_json.h"

#include <charconv>
#include <string_view>

namespace qz {

namespace {

// Room reserved up front for each body: enough for typical records, so that the body is built in
// one allocation.
constexpr size_t kSmallBodyBytes = 128;  // rating, camera model, camera, sequence counter
// Two 36-character uuids, the keys and a 20-digit number come to 141 bytes, so such a body fits.
constexpr size_t kPhotoSessionBodyBytes = 160;
// With a 36-character uuid and every number at its longest, the rest of the body takes 151 bytes,
// which leaves 41 for the tag text.
constexpr size_t kTagBodyBytes = 192;
// Tag and camera lists are not counted in this figure; a long list makes the string grow, which
// costs a reallocation but leaves the output the same.
constexpr size_t kLargeBodyBytes = 256;  // photo, session, node
// Four channels of 256 bins, each bin at most ten digits and a comma, take up to 11,264 bytes; the
// rest is for the keys, the uuid and the total.
constexpr size_t kHistogramBodyBytes = 12000;
// Keys and punctuation take 28 bytes, which leaves exactly 36 for the photo's uuid.
constexpr size_t kReleaseBodyBytes = 64;
// Added once per kind: two quotes and a comma leave 29 bytes for its text.
constexpr size_t kReleaseKindBytes = 32;
// A rendition's keys, punctuation and numbers take at most 163 bytes; its texts and the Base64 of its
// bytes are counted on top, so that the body never grows however large the file.
constexpr size_t kRenditionBodyBytes = 256;

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789abcdef";

// Four characters for each group of three bytes, a last partial group counting as whole: 0 gives
// 0, 1 and 3 give 4, 4 gives 8. It must match exactly what appendBase64 writes, because that
// function stores through a raw pointer into room of this size.
size_t base64Length(size_t byteCount) { return (byteCount + 2) / 3 * 4; }

// Appends an integer in plain decimal: a leading "-" only for a negative value.
template <typename Integer>
void appendNumber(std::string& out, Integer value) {
    // The longest 64-bit value takes 20 characters, sign included, so the conversion cannot run
    // out of room and its error code needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // std::to_chars writes no terminating zero, so the end has to come from result.ptr.
    out.append(buffer, result.ptr);
}

// Appends one JSON string holding the bytes of `text`.
void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        // Plain char may be signed. Without this cast a UTF-8 byte such as 0xC3 could be negative,
        // pass the test for control bytes below and index kHexDigits out of range.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHexDigits[byte >> 4];
                out += kHexDigits[byte & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Appends one JSON array of strings; "[]" for none.
void appendJsonStringArray(std::string& out, std::span<const String> texts) {
    out += '[';
    for (size_t i = 0; i < texts.size(); ++i) {
        // The comma goes before every element but the first, so none trails: two texts a and b
        // give ["a","b"].
        if (i > 0)
            out += ',';
        appendJsonString(out, texts[i]);
    }
    out += ']';
}

// Appends one histogram channel as `,"name":[n,n,...]`.
void appendChannel(std::string& out, std::string_view name, const std::vector<uint32_t>& bins) {
    // The leading comma means a channel can only follow another member of the object. The name is
    // copied without escaping, so it must be plain text, as the literals passed by
    // serialiseHistogramToJson are.
    out += ",\"";
    out += name;
    out += "\":[";
    for (size_t i = 0; i < bins.size(); ++i) {
        if (i > 0)
            out += ',';
        appendNumber(out, bins[i]);
    }
    out += ']';
}

// The room is only a hint: a body that outgrows it is still written correctly.
std::string startBody(size_t room) {
    std::string out;
    out.reserve(room);
    return out;
}

}  // namespace

void appendBase64(std::string& out, std::span<const uint8_t> bytes) {
    // For an empty span the data pointer may be null; returning here keeps it out of the code
    // below.
    if (bytes.empty())
        return;
    const size_t start = out.size();
    // The resize may move the buffer, so the write pointer is taken only afterwards, and `bytes`
    // must not view the storage of `out` itself.
    out.resize(start + base64Length(bytes.size()));
    char* next = out.data() + start;
    const uint8_t* in = bytes.data();
    // The largest multiple of three not above the size: 8 bytes give 6 here and leave 2 for the
    // tail.
    const size_t whole = bytes.size() / 3 * 3;
    for (size_t i = 0; i < whole; i += 3) {
        // Three bytes are cut into four 6-bit indexes: 0x4D 0x61 0x6E gives 19, 22, 5 and 46,
        // written as TWFu.
        const uint8_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        *next++ = kBase64Alphabet[b0 >> 2];
        *next++ = kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *next++ = kBase64Alphabet[((b1 & 15) << 2) | (b2 >> 6)];
        *next++ = kBase64Alphabet[b2 & 63];
    }
    // This is 0, 1 or 2; at 0 neither branch runs and the text ends without padding.
    const size_t left = bytes.size() - whole;
    if (left == 1) {
        // The two low bits are filled up with zeros to a full index: 0x4D alone gives 19 and 16,
        // written as TQ==.
        const uint8_t b0 = in[whole];
        *next++ = kBase64Alphabet[b0 >> 2];
        *next++ = kBase64Alphabet[(b0 & 3) << 4];
        *next++ = '=';
        *next++ = '=';
    } else if (left == 2) {
        // Sixteen bits fill three indexes, the last padded with two zero bits: 0x4D 0x61 gives
        // TWE=.
        const uint8_t b0 = in[whole], b1 = in[whole + 1];
        *next++ = kBase64Alphabet[b0 >> 2];
        *next++ = kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *next++ = kBase64Alphabet[(b1 & 15) << 2];
        *next++ = '=';
    }
}

String serialisePhotoToJson(const PhotoT& photo, std::span<const String> tags) {
    std::string out = startBody(kLargeBodyBytes);
    // Every later key literal carries its own leading comma, so a member put in front of this one,
    // or this one moved, needs the commas changed too.
    out += "{\"uuid\":";
    appendJsonString(out, photo.uuid);
    out += ",\"camera_uuid\":";
    appendJsonString(out, photo.camera_uuid);
    out += ",\"seqnum\":";
    // After the cast a value with its top bit set goes out as a large positive number, never with
    // a minus sign.
    appendNumber(out, static_cast<uint64_t>(photo.seqnum));
    out += ",\"camera_filename\":";
    appendJsonString(out, photo.camera_filename);
    out += ",\"captured_at\":";
    appendNumber(out, photo.captured_at);
    out += ",\"recorded_at\":";
    appendNumber(out, photo.recorded_at);
    out += ",\"width\":";
    appendNumber(out, photo.width);
    out += ",\"height\":";
    appendNumber(out, photo.height);
    out += ",\"tags\":";
    appendJsonStringArray(out, tags);
    out += ",\"deleted_at\":";
    appendNumber(out, photo.deleted_at);
    out += ",\"files_deleted_at\":";
    appendNumber(out, photo.files_deleted_at);
    out += ",\"origin\":";
    // Sent as its number, so renumbering the values of origin would change what the receiver
    // reads.
    appendNumber(out, static_cast<unsigned>(photo.origin));
    out += '}';
    return String(std::move(out));
}

String serialiseTagToJson(const TagT& tag) {
    std::string out = startBody(kTagBodyBytes);
    out += "{\"target\":";
    // The target also travels as a bare number; its values are part of the format.
    appendNumber(out, static_cast<unsigned>(tag.target));
    out += ",\"target_uuid\":";
    appendJsonString(out, tag.target_uuid);
    out += ",\"tag\":";
    appendJsonString(out, tag.tag);
    out += ",\"created_at\":";
    appendNumber(out, tag.created_at);
    out += ",\"deleted_at\":";
    appendNumber(out, tag.deleted_at);
    out += '}';
    return String(std::move(out));
}

String serialiseRatingToJson(const RatingT& rating) {
    std::string out = startBody(kSmallBodyBytes);
    out += "{\"photo_uuid\":";
    appendJsonString(out, rating.photo_uuid);
    out += ",\"rating\":";
    appendNumber(out, rating.rating);
    out += ",\"updated_at\":";
    appendNumber(out, rating.updated_at);
    out += ",\"culled_at\":";
    appendNumber(out, rating.culled_at);
    out += ",\"culled_updated_at\":";
    appendNumber(out, rating.culled_updated_at);
    out += '}';
    return String(std::move(out));
}

String serialiseHistogramToJson(const PhotoHistogramT& histogram) {
    std::string out = startBody(kHistogramBodyBytes);
    out += "{\"photo_uuid\":";
    appendJsonString(out, histogram.photo_uuid);
    out += ",\"total\":";
    appendNumber(out, histogram.total);
    // The channels come after "total" because each starts with a comma. Their lengths are not
    // compared, and an empty channel is written as [].
    appendChannel(out, "red", histogram.red);
    appendChannel(out, "green", histogram.green);
    appendChannel(out, "blue", histogram.blue);
    appendChannel(out, "luma", histogram.luma);
    out += '}';
    return String(std::move(out));
}

String serialisePhotoSessionToJson(const PhotoSessionT& link) {
    std::string out = startBody(kPhotoSessionBodyBytes);
    out += "{\"photo_uuid\":";
    appendJsonString(out, link.photo_uuid);
    out += ",\"session_uuid\":";
    appendJsonString(out, link.session_uuid);
    out += ",\"updated_at\":";
    appendNumber(out, link.updated_at);
    out += '}';
    return String(std::move(out));
}

String serialiseSessionToJson(const CaptureSessionT& session, std::span<const String> tags) {
    std::string out = startBody(kLargeBodyBytes);
    out += "{\"uuid\":";
    appendJsonString(out, session.uuid);
    out += ",\"number\":";
    appendNumber(out, session.number);
    out += ",\"name\":";
    appendJsonString(out, session.name);
    out += ",\"photographer\":";
    appendJsonString(out, session.photographer);
    out += ",\"started_at\":";
    appendNumber(out, session.started_at);
    out += ",\"deleted_at\":";
    appendNumber(out, session.deleted_at);
    // Here the tags follow "deleted_at", while the photo body has them before it.
    out += ",\"tags\":";
    appendJsonStringArray(out, tags);
    out += '}';
    return String(std::move(out));
}

String serialiseCameraModelToJson(const CameraModelT& model) {
    std::string out = startBody(kSmallBodyBytes);
    out += "{\"uuid\":";
    appendJsonString(out, model.uuid);
    out += ",\"make\":";
    appendJsonString(out, model.make);
    out += ",\"model\":";
    appendJsonString(out, model.model);
    out += '}';
    return String(std::move(out));
}

String serialiseCameraToJson(const CameraT& camera) {
    std::string out = startBody(kSmallBodyBytes);
    out += "{\"uuid\":";
    appendJsonString(out, camera.uuid);
    out += ",\"model_uuid\":";
    appendJsonString(out, camera.model_uuid);
    out += ",\"serial\":";
    appendJsonString(out, camera.serial);
    out += ",\"shutter_count\":";
    appendNumber(out, camera.shutter_count);
    out += ",\"forgotten_at\":";
    appendNumber(out, camera.forgotten_at);
    out += ",\"forgotten_updated_at\":";
    appendNumber(out, camera.forgotten_updated_at);
    out += '}';
    return String(std::move(out));
}

String serialiseCameraSeqnumToJson(const CameraSeqnumT& seqnum) {
    std::string out = startBody(kSmallBodyBytes);
    out += "{\"camera_uuid\":";
    appendJsonString(out, seqnum.camera_uuid);
    out += ",\"next_seqnum\":";
    // Cast as the photo's seqnum is, so that both bodies write these numbers the same way.
    appendNumber(out, static_cast<uint64_t>(seqnum.next_seqnum));
    out += ",\"updated_at\":";
    appendNumber(out, seqnum.updated_at);
    out += '}';
    return String(std::move(out));
}

String serialiseRenditionReleaseToJson(const String& photoUuid, std::span<const String> kinds) {
    // The room grows with the list: three kinds reserve 64 + 3 * 32 = 160 bytes.
    std::string out = startBody(kReleaseBodyBytes + kReleaseKindBytes * kinds.size());
    out += "{\"photo_uuid\":";
    appendJsonString(out, photoUuid);
    out += ",\"kinds\":";
    appendJsonStringArray(out, kinds);
    out += '}';
    return String(std::move(out));
}

String serialiseNodeToJson(const NodeT& node, std::span<const String> cameras) {
    std::string out = startBody(kLargeBodyBytes);
    out += "{\"uuid\":";
    appendJsonString(out, node.uuid);
    out += ",\"name\":";
    appendJsonString(out, node.name);
    out += ",\"platform\":";
    appendJsonString(out, node.platform);
    out += ",\"app_version\":";
    appendJsonString(out, node.app_version);
    out += ",\"first_seen_at\":";
    appendNumber(out, node.first_seen_at);
    out += ",\"last_seen_at\":";
    appendNumber(out, node.last_seen_at);
    out += ",\"cameras\":";
    // With no camera attached the key is still there, holding an empty array.
    appendJsonStringArray(out, cameras);
    out += '}';
    return String(std::move(out));
}

String serialiseRenditionToJson(const RenditionT& rendition, std::span<const uint8_t> bytes) {
    // These are the raw sizes; characters added by escaping are not counted and use up the spare
    // part of kRenditionBodyBytes.
    const size_t textBytes = rendition.photo_uuid.size() + rendition.kind.size() +
                             rendition.content_hash.size() + rendition.camera_filename.size();
    // For a file of 3,000,000 bytes the Base64 part alone is 4,000,000 characters.
    std::string out = startBody(kRenditionBodyBytes + textBytes + base64Length(bytes.size()));
    out += "{\"photo_uuid\":";
    appendJsonString(out, rendition.photo_uuid);
    out += ",\"kind\":";
    appendJsonString(out, rendition.kind);
    out += ",\"format\":";
    appendNumber(out, rendition.format);
    out += ",\"byte_size\":";
    // Taken from the record, not from `bytes`: the two are not compared here, and the size is sent
    // even when the bytes are left out.
    appendNumber(out, static_cast<uint64_t>(rendition.byte_size));
    out += ",\"width\":";
    appendNumber(out, rendition.width);
    out += ",\"height\":";
    appendNumber(out, rendition.height);
    out += ",\"content_hash\":";
    appendJsonString(out, rendition.content_hash);
    out += ",\"camera_filename\":";
    appendJsonString(out, rendition.camera_filename);
    if (!bytes.empty()) {
        // The Base64 is written in place between quotes added by hand. Its alphabet holds nothing
        // JSON must escape, so passing it through appendJsonString would only cost a second copy
        // of the file.
        out += ",\"bytes\":\"";
        appendBase64(out, bytes);
        out += '"';
    }
    out += '}';
    return String(std::move(out));
}

}  // namespace qz
