// Upload bodies: every writer's exact text for empty, full and awkward records, Base64 checked
// against RFC 4648 and OpenSSL's decoder, and every body that holds valid UTF-8 read back by a JSON
// library to the values written.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/account_server.h"
#include "sync/qzsync_http.h"
#include "sync/qzsync_json.h"

namespace qz {
namespace {

using Json = nlohmann::ordered_json;

// 2^64 - 1, which the expected bodies spell out as 18446744073709551615. It does not fit a signed
// 64-bit number, so a writer that prints a sequence number as signed would give -1 and fail the
// exact match.
constexpr uint64_t kLargestU64 = std::numeric_limits<uint64_t>::max();
// -9223372036854775808 has no positive counterpart in 64 bits, so a writer that negated a number
// before printing its digits would overflow here.
constexpr int64_t kEarliestTime = std::numeric_limits<int64_t>::min();
// Times are counted in microseconds: 24 × 3600 × 1,000,000 = 86,400,000,000, negative for the day
// before the epoch.
constexpr int64_t kDayBefore1970 = -86'400'000'000;

// The expected bodies below repeat these texts literally instead of building them from the
// constants, so a changed constant must be changed in the raw strings too.
constexpr const char* kPhotoUuid = "0190f3a2-7c4e-7b21-9d4f-5a6b7c8d9e0f";
constexpr const char* kCameraUuid = "5c1d8e2f-3a4b-5c6d-8e7f-901a2b3c4d5e";
constexpr const char* kSessionUuid = "0190f3a0-1111-7222-8333-444455556666";
// A fixed text, not computed from the bytes the rendition cases send: the same hash goes with
// none, one, two or three of them.
constexpr const char* kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// A record keeps its sequence numbers in SQLite's signed 64 bits; the body reads those bits as an
// unsigned number, so all bits set is the largest one.
constexpr int64_t kAllBitsSet = static_cast<int64_t>(kLargestU64);

// Neighbouring members hold different values (6000 by 4000, two times half a second apart), so a
// writer that swaps them fails the exact comparison. The enum origin is expected as its number, 1
// for Capture.
PhotoT fullPhoto() {
    // Designated initialisers must stand in the order PhotoT declares its members; a member left
    // out takes its default.
    return PhotoT{.uuid = kPhotoUuid,
                  .camera_uuid = kCameraUuid,
                  .seqnum = 42,
                  .camera_filename = "IMG_0042.CR3",
                  .captured_at = 1'718'000'000'000'000,
                  .recorded_at = 1'718'000'000'500'000,
                  .width = 6000,
                  .height = 4000,
                  .source = 1,  // source, format, capture mode and group stay at home
                  .format = 2,
                  .capture_mode = 1,
                  .capture_group = 7,
                  .deleted_at = 0,
                  .files_deleted_at = 1'718'100'000'000'000,
                  .origin = PhotoOrigin::Capture};
}

// The members that are not sent still hold values here, so a writer that let one into the body
// would fail the exact match. byte_size is the record's own number and does not follow the bytes
// passed beside it: it reads 25165824 even in a body that carries three bytes.
RenditionT fullRendition() {
    return RenditionT{.photo_uuid = kPhotoUuid,
                      .kind = "original",
                      .byte_size = 25'165'824,
                      .width = 6000,
                      .height = 4000,
                      .content_hash = kHash,
                      .path = "/home/ana/Pictures/Tambri/TB_000042-8d9e0f.cr3",  // not sent
                      .format = 2,
                      .camera_filename = "IMG_0042.CR3",
                      .referenced = true};  // not sent
}

// The object is left open on purpose. A case closes it with "}" alone when there are no bytes, or
// adds the "bytes" member first; so without bytes that member is absent, not an empty string.
constexpr const char* kFullRenditionHead =
    R"({"photo_uuid":"0190f3a2-7c4e-7b21-9d4f-5a6b7c8d9e0f","kind":"original","format":2,"byte_size":25165824,)"
    R"("width":6000,"height":4000,)"
    R"("content_hash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
    R"("camera_filename":"IMG_0042.CR3")";

// 256 bins of i × step, and their text.
std::vector<uint32_t> bins(uint32_t step) {
    // The product is taken in 32 bits, so the step may be at most 16,843,009: 255 × 16,843,009 =
    // 4,294,967,295 just fits. A larger step would wrap here and in binsText alike, and the
    // comparison would not show it.
    std::vector<uint32_t> counts(256);
    for (uint32_t i = 0; i < counts.size(); ++i)
        counts[i] = i * step;
    return counts;
}
// Builds the numbers as a JSON array holds them, without the brackets: the comma goes before every
// number but the first, so a step of 1 gives "0,1,2" and so on up to "255".
std::string binsText(uint32_t step) {
    std::string text;
    for (uint32_t i = 0; i < 256; ++i)
        text += (i ? "," : "") + std::to_string(i * step);
    return text;
}

// One record to write and the text it must give. The three tests that loop over the cases share
// this table, so a new case is checked for its exact text, its round trip and its upload without
// further code.
struct BodyCase {
    // More than a label: routeOf picks the upload route by the words the name begins with, so a
    // new name must start with its record's prefix.
    const char* name;
    // Run anew by each test that needs the body, so no test depends on a String another one has
    // used.
    std::function<String()> write;
    std::string body;
    // When false, only the exact-text test runs the case: the JSON library rejects invalid UTF-8,
    // so the body can be neither parsed nor compared through the server.
    bool validUtf8 = true;
};

// Adding a case for a new kind of record also needs a row in routeOf, or the server test stops at
// its empty route, unless the record's key is empty and the case is skipped there.
const std::vector<BodyCase>& bodyCases() {
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid for every test.
    static const std::vector<BodyCase> cases = {
        // Every writer with a record of empty texts and zero numbers.
        {"photo, all empty", [] { return serialisePhotoToJson(PhotoT{}, {}); },
         R"({"uuid":"","camera_uuid":"","seqnum":0,"camera_filename":"","captured_at":0,"recorded_at":0,)"
         R"("width":0,"height":0,"tags":[],"deleted_at":0,"files_deleted_at":0,"origin":0})"},
        {"tag, all empty", [] { return serialiseTagToJson(TagT{}); },
         R"({"target":0,"target_uuid":"","tag":"","created_at":0,"deleted_at":0})"},
        {"rating, all empty", [] { return serialiseRatingToJson(RatingT{}); },
         R"({"photo_uuid":"","rating":0,"updated_at":0,"culled_at":0,"culled_updated_at":0})"},
        {"histogram, empty channels", [] { return serialiseHistogramToJson(PhotoHistogramT{}); },
         R"({"photo_uuid":"","total":0,"red":[],"green":[],"blue":[],"luma":[]})"},
        {"photo-session link, all empty", [] { return serialisePhotoSessionToJson(PhotoSessionT{}); },
         R"({"photo_uuid":"","session_uuid":"","updated_at":0})"},
        {"session, all empty", [] { return serialiseSessionToJson(CaptureSessionT{}, {}); },
         R"({"uuid":"","number":0,"name":"","photographer":"","started_at":0,"deleted_at":0,"tags":[]})"},
        {"camera model, all empty", [] { return serialiseCameraModelToJson(CameraModelT{}); },
         R"({"uuid":"","make":"","model":""})"},
        {"camera, all empty", [] { return serialiseCameraToJson(CameraT{}); },
         R"({"uuid":"","model_uuid":"","serial":"","shutter_count":0,"forgotten_at":0,"forgotten_updated_at":0})"},
        {"sequence counter, all empty", [] { return serialiseCameraSeqnumToJson(CameraSeqnumT{}); },
         R"({"camera_uuid":"","next_seqnum":0,"updated_at":0})"},
        {"release, no uuid and no kinds", [] { return serialiseRenditionReleaseToJson(String(), {}); },
         R"({"photo_uuid":"","kinds":[]})"},
        {"node, all empty and no camera", [] { return serialiseNodeToJson(NodeT{}, {}); },
         R"({"uuid":"","name":"","platform":"","app_version":"","first_seen_at":0,"last_seen_at":0,"cameras":[]})"},
        {"rendition, all empty and no bytes", [] { return serialiseRenditionToJson(RenditionT{}, {}); },
         R"({"photo_uuid":"","kind":"","format":0,"byte_size":0,"width":0,"height":0,"content_hash":"",)"
         R"("camera_filename":""})"},

        // Photos.
        {"photo with tags in their order",
         [] { return serialisePhotoToJson(fullPhoto(), std::vector<String>{"keeper", "Zoë", "a/b"}); },
         R"({"uuid":"0190f3a2-7c4e-7b21-9d4f-5a6b7c8d9e0f","camera_uuid":"5c1d8e2f-3a4b-5c6d-8e7f-901a2b3c4d5e",)"
         R"("seqnum":42,"camera_filename":"IMG_0042.CR3","captured_at":1718000000000000,)"
         R"("recorded_at":1718000000500000,"width":6000,"height":4000,"tags":["keeper","Zoë","a/b"],)"
         R"("deleted_at":0,"files_deleted_at":1718100000000000,"origin":1})"},
        {"photo without tags", [] { return serialisePhotoToJson(fullPhoto(), {}); },
         R"({"uuid":"0190f3a2-7c4e-7b21-9d4f-5a6b7c8d9e0f","camera_uuid":"5c1d8e2f-3a4b-5c6d-8e7f-901a2b3c4d5e",)"
         R"("seqnum":42,"camera_filename":"IMG_0042.CR3","captured_at":1718000000000000,)"
         R"("recorded_at":1718000000500000,"width":6000,"height":4000,"tags":[],)"
         R"("deleted_at":0,"files_deleted_at":1718100000000000,"origin":1})"},
        {"photo with the largest seqnum, taken before 1970",
         [] {
             // One record mixes both readings of 64 bits: seqnum has all bits set and must come
             // out as the largest unsigned number, while the two times must keep their minus sign.
             // Folder is expected as 4.
             return serialisePhotoToJson(PhotoT{.seqnum = kAllBitsSet,
                                                .captured_at = kDayBefore1970,
                                                .recorded_at = kEarliestTime,
                                                .width = std::numeric_limits<uint32_t>::max(),
                                                .origin = PhotoOrigin::Folder},
                                         {});
         },
         R"({"uuid":"","camera_uuid":"","seqnum":18446744073709551615,"camera_filename":"",)"
         R"("captured_at":-86400000000,"recorded_at":-9223372036854775808,"width":4294967295,"height":0,)"
         R"("tags":[],"deleted_at":0,"files_deleted_at":0,"origin":4})"},

        // Tags: escapes, and bytes that pass untouched.
        {"session tag with every escape",
         [] {
             return serialiseTagToJson(TagT{.target = TagTarget::Session,
                                            .target_uuid = kSessionUuid,
                                            .tag = "q\"b\\t\tc\x01"
                                                   "v\x0B"
                                                   "u\x1F"
                                                   "\b\n\f\r/",
                                            .created_at = 5,
                                            .deleted_at = 4});
         },
         R"({"target":2,"target_uuid":"0190f3a0-1111-7222-8333-444455556666",)"
         R"("tag":"q\"b\\t\tc\u0001v\u000bu\u001f\b\n\f\r/","created_at":5,"deleted_at":4})"},
        {"tag with DEL and é copied",
         [] {
             // The literal is split because a hex escape takes every hex digit after it: c, a and
             // f would all join \x7F. JSON requires escapes only below 0x20, besides the quote and
             // the backslash, so DEL passes as it is.
             return serialiseTagToJson(TagT{.target_uuid = kPhotoUuid,
                                            .tag = "\x7F"
                                                   "caf\xC3\xA9",
                                            .created_at = 1});
         },
         "{\"target\":0,\"target_uuid\":\"0190f3a2-7c4e-7b21-9d4f-5a6b7c8d9e0f\",\"tag\":\"\x7F"
         "caf\xC3\xA9\",\"created_at\":1,\"deleted_at\":0}"},
        {"tag with an invalid byte copied",
         [] {
             // 0xFF occurs nowhere in valid UTF-8. The writer neither replaces nor drops it, so
             // the body is not valid JSON text and the case is marked false at its end.
             return serialiseTagToJson(TagT{.tag = "a\xFF"
                                                   "b"});
         },
         "{\"target\":0,\"target_uuid\":\"\",\"tag\":\"a\xFF"
         "b\",\"created_at\":0,\"deleted_at\":0}",
         false},

        // Ratings.
        {"rating, culled",
         [] {
             return serialiseRatingToJson(RatingT{.photo_uuid = kPhotoUuid,
                                                  .rating = 5,
                                                  .updated_at = 1'718'000'001'000'000,
                                                  .culled_at = 1'718'000'002'000'000,
                                                  .culled_updated_at = 1'718'000'002'000'000});
         },
         R"({"photo_uuid":"0190f3a2-7c4e-7b21-9d4f-5a6b7c8d9e0f","rating":5,"updated_at":1718000001000000,)"
         R"("culled_at":1718000002000000,"culled_updated_at":1718000002000000})"},
        {"rating set before 1970",
         [] {
             // -1 is one microsecond before the epoch, the smallest step below zero. culled_at is
             // left at 0 while culled_updated_at is negative, so each time is seen to keep its own
             // sign.
             return serialiseRatingToJson(RatingT{.rating = 1, .updated_at = -1, .culled_updated_at = kDayBefore1970});
         },
         R"({"photo_uuid":"","rating":1,"updated_at":-1,"culled_at":0,"culled_updated_at":-86400000000})"},

        // Histograms.
        {"histogram, channels of unequal lengths",
         [] {
             // Each channel is written at its own length, with no padding to a common one; blue,
             // left out here, becomes an empty array and its key stays.
             return serialiseHistogramToJson(
                 PhotoHistogramT{.photo_uuid = kPhotoUuid, .total = 3, .red = {3}, .green = {1, 2}, .luma = {0, 0, 3}});
         },
         R"({"photo_uuid":"0190f3a2-7c4e-7b21-9d4f-5a6b7c8d9e0f","total":3,)"
         R"("red":[3],"green":[1,2],"blue":[],"luma":[0,0,3]})"},
        {"histogram, four channels of 256 bins",
         [] {
             // Four different steps give four different arrays, so swapped channels would show.
             // The step of 0 gives 256 zeros, which must all be written out and not shortened to
             // an empty array.
             return serialiseHistogramToJson(PhotoHistogramT{.photo_uuid = kPhotoUuid,
                                                             .total = std::numeric_limits<uint32_t>::max(),
                                                             .red = bins(1),
                                                             .green = bins(1000),
                                                             .blue = bins(16'843'009),  // the last is 2^32 - 1
                                                             .luma = bins(0)});
         },
         R"({"photo_uuid":"0190f3a2-7c4e-7b21-9d4f-5a6b7c8d9e0f","total":4294967295,"red":[)" + binsText(1) +
             R"(],"green":[)" + binsText(1000) + R"(],"blue":[)" + binsText(16'843'009) + R"(],"luma":[)" +
             binsText(0) + "]}"},

        // Links, sessions, cameras and counters.
        {"photo-session link",
         [] {
             // The last digit of the time is 1, so a writer that rounded to milliseconds or
             // printed fewer digits would fail.
             return serialisePhotoSessionToJson(PhotoSessionT{
                 .photo_uuid = kPhotoUuid, .session_uuid = kSessionUuid, .updated_at = 1'718'000'000'000'001});
         },
         R"({"photo_uuid":"0190f3a2-7c4e-7b21-9d4f-5a6b7c8d9e0f",)"
         R"("session_uuid":"0190f3a0-1111-7222-8333-444455556666","updated_at":1718000000000001})"},
        {"session with tags",
         [] {
             // "&" and the accented letters must pass unescaped, and the tags keep the order in
             // which they are given.
             return serialiseSessionToJson(CaptureSessionT{.uuid = kSessionUuid,
                                                           .number = std::numeric_limits<uint32_t>::max(),
                                                           .name = "Ana & Ben",
                                                           .photographer = "Marta Núñez",
                                                           .started_at = 1'718'000'000'000'000,
                                                           .deleted_at = 1'718'900'000'000'000},
                                           std::vector<String>{"wedding", "day 1"});
         },
         R"({"uuid":"0190f3a0-1111-7222-8333-444455556666","number":4294967295,"name":"Ana & Ben",)"
         R"("photographer":"Marta Núñez","started_at":1718000000000000,"deleted_at":1718900000000000,)"
         R"("tags":["wedding","day 1"]})"},
        {"camera model",
         [] {
             return serialiseCameraModelToJson(CameraModelT{.uuid = kCameraUuid, .make = "Canon", .model = "EOS R5"});
         },
         R"({"uuid":"5c1d8e2f-3a4b-5c6d-8e7f-901a2b3c4d5e","make":"Canon","model":"EOS R5"})"},
        {"camera with the largest shutter count",
         [] {
             // shutter_count is unsigned in the record itself, so the largest value goes in
             // directly, without the cast that kAllBitsSet needs for a signed member.
             return serialiseCameraToJson(CameraT{.uuid = kCameraUuid,
                                                  .model_uuid = kSessionUuid,
                                                  .serial = "032021001234",
                                                  .shutter_count = kLargestU64,
                                                  .forgotten_at = 1'718'000'000'000'000,
                                                  .forgotten_updated_at = kDayBefore1970});
         },
         R"({"uuid":"5c1d8e2f-3a4b-5c6d-8e7f-901a2b3c4d5e","model_uuid":"0190f3a0-1111-7222-8333-444455556666",)"
         R"("serial":"032021001234","shutter_count":18446744073709551615,"forgotten_at":1718000000000000,)"
         R"("forgotten_updated_at":-86400000000})"},
        {"sequence counter at the largest seqnum",
         [] {
             // next_seqnum is signed in the record and read as unsigned in the body, by the same
             // rule as a photo's seqnum.
             return serialiseCameraSeqnumToJson(CameraSeqnumT{
                 .camera_uuid = kCameraUuid, .next_seqnum = kAllBitsSet, .updated_at = 1'718'000'000'000'000});
         },
         R"({"camera_uuid":"5c1d8e2f-3a4b-5c6d-8e7f-901a2b3c4d5e","next_seqnum":18446744073709551615,)"
         R"("updated_at":1718000000000000})"},

        // Releases and the node.
        {"release of two kinds",
         [] {
             return serialiseRenditionReleaseToJson(kPhotoUuid,
                                                    std::vector<String>{"original", "original-display"});
         },
         R"({"photo_uuid":"0190f3a2-7c4e-7b21-9d4f-5a6b7c8d9e0f","kinds":["original","original-display"]})"},
        {"release of no kinds", [] { return serialiseRenditionReleaseToJson(kPhotoUuid, {}); },
         R"({"photo_uuid":"0190f3a2-7c4e-7b21-9d4f-5a6b7c8d9e0f","kinds":[]})"},
        {"node with no camera",
         [] {
             // The double quotes inside the name are escaped, the apostrophe is not.
             return serialiseNodeToJson(NodeT{.uuid = kSessionUuid,
                                              .name = "Ana's \"Studio\" PC",
                                              .platform = "linux",
                                              .app_version = "1.4.0",
                                              .first_seen_at = 1'700'000'000'000'000,
                                              .last_seen_at = 1'718'000'000'000'000},
                                        {});
         },
         R"({"uuid":"0190f3a0-1111-7222-8333-444455556666","name":"Ana's \"Studio\" PC","platform":"linux",)"
         R"("app_version":"1.4.0","first_seen_at":1700000000000000,"last_seen_at":1718000000000000,"cameras":[]})"},
        {"node with three cameras",
         [] {
             // The empty last entry must stay in the array as "", with its comma before it; the
             // writer neither filters the list nor checks that an entry looks like a UUID.
             return serialiseNodeToJson(NodeT{.uuid = kSessionUuid, .platform = "linux"},
                                        std::vector<String>{kCameraUuid, "c2", ""});
         },
         R"({"uuid":"0190f3a0-1111-7222-8333-444455556666","name":"","platform":"linux","app_version":"",)"
         R"("first_seen_at":0,"last_seen_at":0,"cameras":["5c1d8e2f-3a4b-5c6d-8e7f-901a2b3c4d5e","c2",""]})"},

        // Renditions: no bytes, then one, two and three bytes.
        {"rendition without bytes", [] { return serialiseRenditionToJson(fullRendition(), {}); },
         std::string(kFullRenditionHead) + "}"},
        {"rendition with one byte",
         [] {
             // 'f' is 0x66, bits 01100110. The first six give 25, "Z"; the last two, filled with
             // four zero bits, give 100000 = 32, "g"; two "=" complete the group of four.
             const uint8_t bytes[] = {'f'};
             return serialiseRenditionToJson(fullRendition(), bytes);
         },
         std::string(kFullRenditionHead) + R"(,"bytes":"Zg=="})"},
        {"rendition with two bytes",
         [] {
             // 0x66 0x6F splits into 011001, 100110 and 1111 filled up to 111100: 25, 38 and 60,
             // or "Zm8", and one "=" completes the group.
             const uint8_t bytes[] = {'f', 'o'};
             return serialiseRenditionToJson(fullRendition(), bytes);
         },
         std::string(kFullRenditionHead) + R"(,"bytes":"Zm8="})"},
        {"rendition with three bytes",
         [] {
             // These 24 bits split into 62, 63, 62, 63. They must come out as "+" and "/" of the
             // standard alphabet, not the "-" and "_" of the URL form, and the "/" must not be
             // escaped in the JSON string.
             const uint8_t bytes[] = {0xFB, 0xFF, 0xBF};  // the last two letters of the alphabet
             return serialiseRenditionToJson(fullRendition(), bytes);
         },
         std::string(kFullRenditionHead) + R"(,"bytes":"+/+/"})"},
    };
    return cases;
}

// The only test that also runs the case with invalid UTF-8, since it compares bytes and parses
// nothing.
TEST(SyncJson, EveryWriterWritesItsExactBody) {
    for (const BodyCase& c : bodyCases()) {
        // All cases share one assertion line, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.name);
        // view() points into the String that write() returns, which lives only to the end of this
        // statement; comparing in place is fine, but keeping the view would need a named String.
        // EXPECT lets the remaining cases run after a failure.
        EXPECT_EQ(c.write().view(), c.body);
    }
}

// Read with key order kept and written back, a body comes out byte for byte as it went in: every
// string unescapes to the bytes written, every number keeps its value and sign, no key is lost.
TEST(SyncJson, BodiesParseToTheValuesWritten) {
    for (const BodyCase& c : bodyCases()) {
        if (!c.validUtf8)
            continue;
        SCOPED_TRACE(c.name);
        // The last argument turns exceptions off: a body that does not parse gives a discarded
        // value, which the next check reports under the case's name.
        const Json parsed = Json::parse(c.write().view(), nullptr, false);
        ASSERT_FALSE(parsed.is_discarded());
        ASSERT_TRUE(parsed.is_object());
        // Json is the ordered variant; the library's default one sorts keys and would not give the
        // text back. A key written twice would be caught too, since the parsed object holds it
        // once.
        EXPECT_EQ(parsed.dump(), c.body);
    }
}

// The upload route of a case, by the record its name begins with, and the listing it comes back in
// ("" for records no listing carries).
std::pair<std::string, std::string> routeOf(std::string_view name) {
    // The first matching prefix wins, so a longer name must stand before the shorter one it begins
    // with: "photo-session link" also starts with "photo" and would go to /photos if that row came
    // first. The same holds for "session tag" before "session" and "camera model" before "camera".
    const std::vector<std::tuple<std::string_view, std::string, std::string>> routes = {
        {"photo-session", "/photo-sessions", ""},
        {"session tag", "/tags", "/api/tags"},
        {"photo", "/photos", "/api/photos"},
        {"session", "/capture-sessions", "/api/capture-sessions"},
        {"tag", "/tags", "/api/tags"},
        {"rating", "/ratings", "/api/ratings"},
        {"histogram", "/photo-histograms", "/api/photo-histograms"},
        {"camera model", "/camera-models", ""},
        {"camera", "/cameras", "/api/cameras"},
        {"sequence counter", "/camera-seqnums", ""},
        {"release", "/rendition-releases", ""},
        {"node", "/nodes", ""},
        {"rendition", "/renditions", ""},
    };
    // substr stops at the end of a name shorter than the prefix, so such a name simply does not
    // match.
    for (const auto& [prefix, upload, listing] : routes)
        if (name.substr(0, prefix.size()) == prefix)
            return {upload, listing};
    // An unknown name gives two empty strings; the server test asserts that the upload route is
    // not empty before it posts anything.
    return {};
}

// The members that name a record, the first one present being its key.
constexpr std::array<const char*, 4> kKeys = {"uuid", "photo_uuid", "camera_uuid", "target_uuid"};

// The loopback account server takes every body at its route through the HTTP client and lists it
// back with every member as written: writers and server agree on every key.
TEST(SyncJson, TheServerTakesEveryBodyAndListsItBack) {
    // One server and one client serve all cases, so records pile up from case to case, and some
    // share a UUID: the photo without tags is posted after the same photo with tags and must
    // replace them in the listing.
    test::AccountServer server;
    ASSERT_TRUE(server.start());
    // The token that addDevice returns goes with every upload and listing below.
    const std::string token = server.addDevice("account", "desk");
    const std::unique_ptr<HttpClient> client = makeHttpClient({5'000, 5'000});
    for (const BodyCase& c : bodyCases()) {
        if (!c.validUtf8)
            continue;
        // A record without its key names nothing the server could keep.
        const Json written = Json::parse(c.body);
        // Takes the first name in kKeys that the body contains, so the order there counts: a photo
        // holds both uuid and camera_uuid, and its key is uuid.
        const auto key = std::find_if(kKeys.begin(), kKeys.end(), [&](const char* k) { return written.contains(k); });
        // Skips the all-empty records, but also cases such as the rating set before 1970, whose
        // photo_uuid is empty. The check against end() comes first, as there is no key to look up
        // otherwise.
        if (key != kKeys.end() && written[*key] == "")
            continue;
        SCOPED_TRACE(c.name);
        const auto [upload, listing] = routeOf(c.name);
        // Stops before substr(1) below, which would throw on an empty route.
        ASSERT_FALSE(upload.empty());
        // The routes are stored with their slashes but httpUrl takes bare segments and escapes a
        // "/" inside one as %2F, so substr(1) turns "/tags" into "tags". The temporary URL and
        // body live until the call returns.
        const std::optional<HttpResponse> answer =
            client->postJson(httpUrl(server.baseUrl(), {upload.substr(1)}).view(), c.write().view(), token);
        // An empty optional means no response at all. This has to be an ASSERT because the next
        // lines read through it.
        ASSERT_TRUE(answer.has_value());
        EXPECT_GE(answer->status, 200);
        EXPECT_LT(answer->status, 300) << answer->body.view();
        if (listing.empty())
            continue;
        // substr(5) cuts "/api/", leaving "tags" of "/api/tags". Asking for the newest record,
        // limited to one, is what brings back the record just posted and not one from an earlier
        // case.
        const std::optional<HttpBytesResponse> listed = client->getBytes(
            httpUrl(server.baseUrl(), {"api", listing.substr(5)}, {{"order", "newest"}, {"limit", "1"}}).view(), token);
        ASSERT_TRUE(listed.has_value());
        ASSERT_EQ(listed->status, 200);
        const Json items = Json::parse(listed->body.span(), nullptr, false);
        // front() on an empty array is undefined, so the test must stop here if nothing is listed.
        ASSERT_TRUE(items.is_array() && !items.empty()) << items.dump();
        // Walks the members that were sent, so a listed item may carry more members without
        // failing, but each one sent must come back with the same value.
        for (const auto& [member, value] : written.items())
            EXPECT_EQ(items.front()[member], value) << member;
    }
}

// The round trip above compares text; this test checks what a reader gets out of the parsed
// values, and in which type.
TEST(SyncJson, ParsedNumbersAndTextsKeepTheirTypes) {
    const String photoBody = serialisePhotoToJson(PhotoT{.seqnum = kAllBitsSet, .captured_at = kDayBefore1970}, {});
    const Json photo = Json::parse(photoBody.view(), nullptr, false);
    // A number too large for 64 bits would be parsed as floating point and a negative one as
    // signed, so this pins down both the size and the sign of seqnum.
    EXPECT_TRUE(photo["seqnum"].is_number_unsigned());
    EXPECT_EQ(photo["seqnum"].get<uint64_t>(), kLargestU64);
    EXPECT_EQ(photo["captured_at"].get<int64_t>(), kDayBefore1970);
    // No tags must read as an empty array, not as null, so a reader can loop over the member
    // without a special case.
    EXPECT_TRUE(photo["tags"].is_array());
    EXPECT_TRUE(photo["tags"].empty());

    const std::string awkward = "q\"b\\t\tc\x01v\x0B" "u\x1F\b\n\f\r/\x7F" "caf\xC3\xA9";
    const String tagBody = serialiseTagToJson(TagT{.tag = String(std::string_view(awkward))});
    const Json tag = Json::parse(tagBody.view(), nullptr, false);
    EXPECT_EQ(tag["tag"].get<std::string>(), awkward);
}

// Lengths 0 to 6 meet each padding twice after the empty input: two "=" for 1 and 4 bytes, one for
// 2 and 5, none for 3 and 6.
TEST(SyncJson, Base64MatchesTheRfcVectors) {
    const struct {
        std::string_view bytes;
        const char* base64;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        // Text already in the string shows that appendBase64 adds to its end and does not clear
        // it; for empty input nothing may be added, not even padding.
        std::string out = "kept:";
        appendBase64(out, std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
        EXPECT_EQ(out, std::string("kept:") + c.base64) << c.bytes;
    }
}

// The Base64 of a large file in a rendition body reads back with OpenSSL's decoder, with no line
// break anywhere; each size ends in a different padding.
TEST(SyncJson, LargeRenditionBytesDecodeWithOpenSsl) {
    // A multiple of three, so this size needs no padding; one byte more ends in "==" and two more
    // in "=".
    constexpr size_t kThreeMiB = 3 * 1024 * 1024;
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937_64 random(20240611);
    // Sized for the largest case; the smaller ones are spans over its beginning.
    std::vector<uint8_t> blob(kThreeMiB + 2);
    std::generate(blob.begin(), blob.end(), [&] { return static_cast<uint8_t>(random()); });

    for (const size_t size : {kThreeMiB, kThreeMiB + 1, kThreeMiB + 2}) {
        SCOPED_TRACE(size);
        const std::span<const uint8_t> bytes(blob.data(), size);
        // Named because text and base64 below are views into it and are read until the end of the
        // loop.
        const String body = serialiseRenditionToJson(fullRendition(), bytes);
        const std::string_view text = body.view();
        // Needed apart from the decoding, since EVP_DecodeBlock drops whitespace at either end of
        // its input and would let a trailing line break pass.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string_view::npos);

        const std::string_view member = R"(,"bytes":")";
        const size_t start = text.find(member);
        ASSERT_NE(start, std::string_view::npos);
        // Fixes that bytes is the last member; the slice below relies on it when it cuts two
        // characters, the closing quote and brace, from the end.
        ASSERT_TRUE(text.ends_with("\"}"));
        const std::string_view base64 = text.substr(start + member.size(), text.size() - 2 - start - member.size());
        // Every started group of three bytes takes four characters: 3,145,728 bytes give
        // 4,194,304, and one or two bytes more both give 4,194,308.
        ASSERT_EQ(base64.size(), (size + 2) / 3 * 4);

        // The decoder writes three bytes for every four characters, padding included, so the
        // buffer needs up to two bytes more than the input had: 3,145,731 for 3,145,729.
        std::vector<uint8_t> decoded(base64.size() / 4 * 3);
        const int written = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                            static_cast<int>(base64.size()));
        // The decoder returns -1 for malformed input, so this also catches any character outside
        // the alphabet.
        ASSERT_EQ(written, static_cast<int>(decoded.size()));
        // EVP_DecodeBlock keeps the zero bytes that padding stands for.
        decoded.resize(decoded.size() - static_cast<size_t>(std::count(base64.end() - 2, base64.end(), '=')));
        // The form with four iterators compares the lengths too, so a wrong count of "=" fails
        // here. A mismatch reports only false, not megabytes of bytes.
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), bytes.begin(), bytes.end()));
    }
}

}  // namespace
}  // namespace qz
