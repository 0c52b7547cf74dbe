// The relay against the loopback account server and a real library in a temp folder: how messages
// are read (notices, fetches, their near misses and hostile request ids), what is served for each
// kind and for a preview, how the server's answers end up in the transfers and the log, and that a
// WebSocket close waits for a fetch in progress before its HTTP client goes away.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/qzcamera_context.h"
#include "camera/qzimage_codecs.h"
#include "core/qzcore_time.h"
#include "core/qzcore_uuid.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_transfers.h"
#include "support/account_server.h"
#include "support/dm_fixture.h"
#include "support/heif_fixtures.h"
#include "support/image_builders.h"
#include "sync/qzsync_progress.h"
#include "sync/qzsync_relay.h"
#include "sync/qzsync_ws.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ByteList;

// The tests tell a served file from an error answer by the X-Relay-Error header, since both are
// posted to kFetchPath. A count of requests to that path therefore counts answers of either sort.
constexpr const char* kAccount = "account-1";
constexpr const char* kFetchPath = "/api/device/fetch-result";
// These go into RenditionT::format. The content type of an original or sidecar does not follow
// from them, as the cases that store kJpeg under a .CR3 name show. They matter for previews, where
// a kHeif rendition is transcoded first.
constexpr uint8_t kJpeg = 1, kRaw = 2, kHeif = 3;

// The length is passed on, so bytes after a NUL are kept and whole binary bodies can be compared
// as strings.
std::string textOf(std::span<const uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A JPEG with detail in it; the seed makes different bytes of the same size.
Bytes jpegOf(uint32_t width, uint32_t height, uint8_t seed = 0) {
    // The cast comes before the multiplication so that the product is worked out in size_t rather
    // than in 32 bits.
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    // The values climb by about 7/3 a byte and wrap at 256: byte 109 is 254, byte 110 is 256 and
    // so becomes 0. The seed shifts the whole pattern, which gives pictures of equal dimensions
    // different contents.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 / 3 + seed);
    return jpegEncodeRgb(pixels, width, height, 80);
}

// This reads the dimensions back out of an answer's body, for the previews made on the way, whose
// exact bytes a test can't predict. It gives nothing when the codec can't read a size, so callers
// assert on it before they dereference.
std::optional<ImageDimensions> jpegSize(const std::string& bytes) {
    return jpegReadSize({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// A raw-like TIFF that names a maker and holds no picture at all.
ByteList rawWithoutPicture() {
    // Tags 271 and 272 are TIFF's Make and Model. No tag for strips or an embedded JPEG is
    // written, so a reader can recognise a camera file but has nothing to extract from it.
    test::TiffWriter tiff(true);
    tiff.setIfd0(tiff.ifd({tiff.ascii(271, "Maker"), tiff.ascii(272, "Body")}));
    return tiff.bytes();
}

// The values are pasted in without JSON escaping. An id with a quote, a backslash or a control
// byte would change or break the message, so tests that need one write the JSON by hand.
std::string fetchMessage(std::string_view requestId, std::string_view photoUuid, std::string_view kind) {
    return std::string("{\"type\":\"fetch\",\"request_id\":\"") + std::string(requestId) + "\",\"photo_uuid\":\"" +
           std::string(photoUuid) + "\",\"kind\":\"" + std::string(kind) + "\"}";
}

// The real client; counts the posts that go through it and may report progress of its own, as a
// client that reports while it sends would, before each post with progress goes out.
class CountingHttp final : public HttpClient {
public:
    // Only a reference is kept, so the wrapped client has to outlive this one.
    explicit CountingHttp(HttpClient& real) : m_real(real) {}

    // JSON posts and the gets below pass through uncounted; posts grows only for the byte and file
    // uploads, the calls that can carry a fetch's answer.
    std::optional<HttpResponse> postJson(std::string_view url, std::string_view body,
                                         std::string_view bearerToken) override {
        return m_real.postJson(url, body, bearerToken);
    }
    // This overload has no progress to report, so it counts the post but does not run beforePost.
    std::optional<HttpResponse> postBytes(std::string_view url, std::span<const uint8_t> body,
                                          std::string_view contentType, std::string_view bearerToken,
                                          HttpHeaders extraHeaders) override {
        ++posts;
        return m_real.postBytes(url, body, contentType, bearerToken, extraHeaders);
    }
    std::optional<HttpResponse> postBytes(std::string_view url, std::span<const uint8_t> body,
                                          std::string_view contentType, std::string_view bearerToken,
                                          HttpHeaders extraHeaders, const HttpProgress& progress) override {
        ++posts;
        // The hook runs on the posting thread and has returned before the real client is called.
        // What it does to the file or the transfer row is therefore complete before the first byte
        // of the body goes out.
        if (beforePost)
            beforePost(progress, body.size());
        return m_real.postBytes(url, body, contentType, bearerToken, extraHeaders, progress);
    }
    // The caller has already opened the file and fixed its size when this is reached. A hook that
    // shortens the file here makes the real client find fewer bytes behind fd than the size it was
    // told to send.
    std::optional<HttpResponse> postFile(std::string_view url, int fd, uint64_t size, std::string_view contentType,
                                         std::string_view bearerToken, HttpHeaders extraHeaders,
                                         const HttpProgress& progress) override {
        ++posts;
        if (beforePost)
            beforePost(progress, size);
        return m_real.postFile(url, fd, size, contentType, bearerToken, extraHeaders, progress);
    }
    std::optional<HttpBytesResponse> getBytes(std::string_view url, std::string_view bearerToken) override {
        return m_real.getBytes(url, bearerToken);
    }
    std::optional<HttpBytesResponse> getBytes(std::string_view url, std::string_view bearerToken,
                                              const HttpProgress& progress) override {
        return m_real.getBytes(url, bearerToken, progress);
    }

    // Being atomic, it can be read by one thread while another posts.
    std::atomic<int> posts{0};
    // It may be left empty, in which case nothing is called. Nothing guards it, so set it before
    // the first post starts.
    std::function<void(const HttpProgress&, uint64_t total)> beforePost;

private:
    HttpClient& m_real;
};

// This fixture joins a library in a temp folder to an account server that knows one device. A test
// adds photos and renditions, passes a message to handle, and then compares three records of what
// happened: the requests the server kept, the photo's up transfer and the log. The handler runs on
// the calling thread, so all three can be read as soon as handle returns.
class Relay : public test::DmTest {
protected:
    // The base fixture goes first because dir and newCamera come from it. A failed ASSERT in here
    // makes googletest skip the test's body, but TearDown still runs.
    void SetUp() override {
        test::DmTest::SetUp();
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(client);
        token = server.addDevice(kAccount, "laptop");
        // The photo folder: only files under it are handed out.
        fs::create_directories(dir / "files");
        // The folder has just been created, and put writes below the same folder, so files made
        // through put count as lying in the photo folder.
        ASSERT_TRUE(cameraOpen(String((dir / "files").string()), "node-1"));
        camera = newCamera();
        ASSERT_FALSE(camera.empty());
    }
    void TearDown() override {
        // This undoes SetUp in reverse: the camera part was opened after the base fixture and is
        // closed before it.
        cameraClose();
        test::DmTest::TearDown();
    }

    // The address is asked of the server on each call and not kept, so a test that stops and
    // starts the server goes on with the current one.
    std::string base() const { return server.baseUrl(); }

    // A file in the temp folder; its path text.
    std::string put(const std::string& name, std::span<const uint8_t> bytes) {
        // The name may hold folders, such as CAM_1/real.jpg, and the missing ones are created. A
        // file already there is replaced. The stream is closed by the time the caller gets the
        // path, so the bytes can be read at once.
        const fs::path path = dir / "files" / name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }
    // The ASSERT at the end leaves only this helper when it fails; the calling test carries on
    // with the failure recorded. The row is never marked as referenced here, so tests that need
    // that build their own RenditionT.
    static void addRendition(const String& photo, const char* kind, const std::string& path, uint8_t format,
                             uint32_t width = 0, uint32_t height = 0) {
        RenditionT rendition;
        rendition.photo_uuid = photo;
        rendition.kind = String(kind);
        rendition.path = String(path);
        rendition.format = format;
        rendition.width = width;
        rendition.height = height;
        // With an error code, file_size does not throw for a file that isn't there; it returns the
        // largest unsigned value, which the cast turns into -1. Tests use this to add a rendition
        // whose file is gone.
        std::error_code error;
        rendition.byte_size = int64_t(fs::file_size(path, error));
        ASSERT_TRUE(dmAddRendition(rendition));
    }
    // It returns the first up transfer found for the photo, whatever its kind. The tests that loop
    // over cases and read transfers make a new photo for each case, so a row left by an earlier
    // one can't be mistaken for the current one.
    static std::optional<TransferT> upTransfer(const String& photo) {
        for (const TransferT& t : dmGetTransfers())
            if (t.photo_uuid == photo && t.direction == TransferDirection::Up)
                return t;
        return std::nullopt;
    }
    // True means that the file went out and the server took it. Notices, ignored messages, error
    // answers and refused uploads all give false, so tests look at the posted answer to tell these
    // apart.
    bool handle(const std::string& message) { return handleRelayFetchMessage(message, base(), token, *client); }
    // With no result recorded it returns an empty one, so a comparison fails in the ordinary way
    // instead of calling back() on an empty vector.
    test::FetchResult lastFetch() const {
        const std::vector<test::FetchResult> all = server.fetchResults();
        return all.empty() ? test::FetchResult{} : all.back();
    }

    test::AccountServer server;
    // Stalls long against a loaded machine's pauses: a held answer waits for the test's release.
    std::unique_ptr<HttpClient> client = makeHttpClient({20'000, 20'000});
    // SetUp fills this in from the server; it is the bearer token that each answer has to carry.
    std::string token;
    String camera;
};

// A missing member and one that isn't a string both read as empty, without failing the message:
// {"request_id":17} is an object with an empty type and id. Text that isn't one complete JSON
// object gives no message at all, which covers a cut-off string, trailing words, an array, a raw
// newline inside a string and empty input.
TEST(RelayMessages, AMessageIsReadAsJsonAndOnlyItsStringMembersCount) {
    const struct {
        const char* message;
        bool object;
        const char* type;
        const char* requestId;
    } cases[] = {
        {R"({"type":"fetch","request_id":"r-1"})", true, "fetch", "r-1"},
        {"{ \"type\" \t:\r\n \"fetch\" }", true, "fetch", ""},
        {R"({"request_id":17})", true, "", ""},
        {R"({"request_id":null})", true, "", ""},
        {R"({"request_id":["r-1"]})", true, "", ""},
        {R"({"note":"request_id","request_id":"r-2"})", true, "", "r-2"},
        {R"({"note":"type","type":"fetch"})", true, "fetch", ""},
        {R"({"request_id":"a\"b"})", true, "", "a\"b"},
        {R"({"request_id":"\u0041 \\"})", true, "", "A \\"},
        {R"({"type":{"type":"changed"}})", true, "", ""},
        {R"({"type":"fetch)", false, "", ""},
        {R"({"type":"fetch"} trailing)", false, "", ""},
        {R"(["type","changed"])", false, "", ""},
        {"{\"type\":\"fe\ntch\"}", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::optional<RelayMessage> read = relayReadMessage(c.message);
        ASSERT_EQ(read.has_value(), c.object);
        // For text that isn't an object there is nothing to dereference, and the check above has
        // already covered the case.
        if (!read)
            continue;
        EXPECT_EQ(read->type, c.type);
        EXPECT_EQ(read->requestId, c.requestId);
    }
    // The members stand in another order than fetchMessage writes them, so they have to be found
    // by name.
    const std::optional<RelayMessage> fetch =
        relayReadMessage(R"({"kind":"original","photo_uuid":"p-1","type":"fetch","request_id":"r"})");
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->photoUuid, "p-1");
    EXPECT_EQ(fetch->kind, "original");
}

// A valid id has 1 to 128 characters, from space to tilde, with no space at either end. HTTP drops
// whitespace around a header's value, so an id like "ab " would come back as "ab" and no longer
// match the request it answers. Spaces inside survive and are allowed.
TEST(RelayMessages, ARequestIdIsWhatAHeaderCarriesWhole) {
    const std::string good[] = {"fetch-1", "!~", "r 1", "a  b", std::string(128, 'r')};
    for (const std::string& id : good)
        EXPECT_TRUE(relayRequestIdValid(id)) << id;
    // The last entry passes its length because the text holds a NUL. Without the 3 the string
    // would end there and be "a", which is a valid id.
    const std::string bad[] = {std::string(129, 'r'), "", " ab", "ab ", " ", "a\rb", "a\nb", "a\tb", "a\x7f",
                               "caf\xc3\xa9", std::string("a\0b", 3)};
    for (const std::string& id : bad)
        EXPECT_FALSE(relayRequestIdValid(id)) << id;
}

// Only the part after the last dot of the file name counts: a.jpg.NEF is raw, while the dot in the
// folder p.d is not an extension. A name with no extension, an empty one or an unlisted one such
// as tif falls back to application/octet-stream.
TEST(RelayMessages, ContentTypesFollowTheLastExtensionWhateverItsCase) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/p/IMG.CR3", "image/x-raw"},        {"/p/IMG.HEIC", "image/heif"},
        {"/p/IMG.Jpeg", "image/jpeg"},        {"/p/IMG.png", "image/png"},
        {"/p/IMG.tif", "application/octet-stream"}, {"/p/IMG", "application/octet-stream"},
        {"/p.d/IMG", "application/octet-stream"},   {"/p/a.jpg.NEF", "image/x-raw"},
        {"/p/x.hif", "image/heif"},           {"/p/x.heif", "image/heif"},
        {"/p/x.jpg", "image/jpeg"},           {"/p/x.arw", "image/x-raw"},
        {"/p/x.dng", "image/x-raw"},          {"/p/x.raf", "image/x-raw"},
        {"/p/x.orf", "image/x-raw"},          {"/p/x.rw2", "image/x-raw"},
        {"/p/x.cr2", "image/x-raw"},          {"/p/x.", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relayContentTypeForPath(c.path), c.type) << c.path;
}

// Which messages are notices, which are served, which are malformed and answered with an error,
// and which are nothing at all.
TEST_F(Relay, MessagesAreNoticesFetchesOrNothing) {
    // One photo with a real file is enough for all cases: a well-formed fetch can then always be
    // served, and a different outcome can only come from how the message was read.
    const String photo = newPhoto(camera);
    const Bytes original = jpegOf(64, 48);
    addRendition(photo, "original", put("IMG.JPG", original.span()), kJpeg, 64, 48);
    const std::string uuid = photo.str();
    // The tail begins by closing the request_id string, so a case can stop in the middle of the id
    // and put any escape or control byte there. For example, "r 4" plus the tail completes the id
    // as r 4.
    const std::string tail = "\",\"photo_uuid\":\"" + uuid + "\",\"kind\":\"original\"}";
    // Ignored and Malformed differ in whether the server hears back. Text that can't be read as
    // JSON, or whose type isn't fetch, gets no answer; a readable fetch with an unusable id or a
    // missing photo gets an error. So a raw CR and LF inside the id is ignored, while the same two
    // characters written as escapes are malformed.
    enum class Outcome { Notice, Ignored, Served, Malformed };
    // The order of the cases matters. The numeric id is the first malformed one, and as no fetch
    // is served after it, it is the only one that reaches the log. The check for escaped control
    // bytes after the loop looks for exactly that message, so a malformed case put before it would
    // break that check.
    const struct {
        const char* name;
        std::string message;
        Outcome outcome;
        std::string requestId;  // of the answer; empty for an error the id of which no header carries
    } cases[] = {
        {"a change notice", R"({"type":"changed"})", Outcome::Notice, ""},
        {"a spaced change notice", "{ \"type\" : \"changed\" }", Outcome::Notice, ""},
        {"a capital letter", R"({"type":"Changed"})", Outcome::Ignored, ""},
        {"a trailing space", R"({"type":"changed "})", Outcome::Ignored, ""},
        {"no type", R"({"request_id":"r","photo_uuid":"p","kind":"original"})", Outcome::Ignored, ""},
        {"another type", R"({"type":"hello"})", Outcome::Ignored, ""},
        {"not JSON", "{\"type\":\"fetch\",\"request_id\":\"r-1\r\nX-Injected: yes" + tail, Outcome::Ignored, ""},
        {"members in any order, spaced colons",
         "{\"kind\" : \"original\", \"photo_uuid\":\t\"" + uuid + "\" , \"request_id\"  :  \"r-order\", \"type\" :\"fetch\"}",
         Outcome::Served, "r-order"},
        {"request_id first as another member's value",
         "{\"type\":\"fetch\",\"note\":\"request_id\",\"request_id\":\"r-value" + tail, Outcome::Served, "r-value"},
        {"the first quoted kind is another member's value",
         "{\"type\":\"fetch\",\"note\":\"kind\",\"request_id\":\"r-2" + tail, Outcome::Served, "r-2"},
        {"escaped quotes in the request id", "{\"type\":\"fetch\",\"request_id\":\"r-\\\"3\\\"" + tail, Outcome::Served,
         "r-\"3\""},
        {"a request id with a space", "{\"type\":\"fetch\",\"request_id\":\"r 4" + tail, Outcome::Served, "r 4"},
        {"a request id of 128 characters", fetchMessage(std::string(128, 'q'), uuid, "original"), Outcome::Served,
         std::string(128, 'q')},
        {"a numeric request id",
         "{\"type\":\"fetch\",\r\n\"request_id\":17,\"photo_uuid\":\"" + uuid + "\",\"kind\":\"original\"}",
         Outcome::Malformed, ""},
        {"no request id", "{\"type\":\"fetch\",\"photo_uuid\":\"" + uuid + "\",\"kind\":\"original\"}",
         Outcome::Malformed, ""},
        {"a request id with a space at its end", "{\"type\":\"fetch\",\"request_id\":\"r-5 " + tail,
         Outcome::Malformed, ""},
        {"an escaped CR and LF in the request id",
         "{\"type\":\"fetch\",\"request_id\":\"r-6\\r\\nX-Injected: yes" + tail, Outcome::Malformed, ""},
        {"a request id of 200 characters", fetchMessage(std::string(200, 'r'), uuid, "original"), Outcome::Malformed,
         ""},
        {"no photo uuid", R"({"type":"fetch","request_id":"r-7","kind":"original"})", Outcome::Malformed, "r-7"},
    };
    bool malformedTold = false;  // since the last fetch served: a malformed ask is told once
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases have already left answers and log lines behind, so the counts are taken
        // first and each case is judged by what it adds.
        const size_t posted = server.requestsTo(kFetchPath).size();
        const size_t malformed = log.count("[WARNING] qzsync/relay: malformed fetch envelope: ");
        const size_t lines = log.lines().size();

        EXPECT_EQ(isRelayChangedMessage(c.message), c.outcome == Outcome::Notice);
        const bool served = handle(c.message);

        EXPECT_EQ(served, c.outcome == Outcome::Served);
        const std::vector<test::RecordedRequest> answers = server.requestsTo(kFetchPath);
        const bool answered = c.outcome == Outcome::Served || c.outcome == Outcome::Malformed;
        // There is exactly one answer to a fetch, served or malformed, and none to anything else.
        // The ASSERT also guards answers.back() below.
        ASSERT_EQ(answers.size(), posted + (answered ? 1 : 0));
        EXPECT_EQ(log.count("[WARNING] qzsync/relay: malformed fetch envelope: "),
                  malformed + (c.outcome == Outcome::Malformed && !malformedTold ? 1 : 0));
        // A malformed ask sets the flag, a served one clears it, and notices and ignored messages
        // leave it as it was. Here the numeric id sets it, and the malformed cases that follow are
        // expected to add no line.
        malformedTold = c.outcome == Outcome::Malformed || (malformedTold && c.outcome != Outcome::Served);
        if (answered) {
            // A malformed ask still returns its id when the id itself is usable, as with r-7, so
            // the server can match the error to its request. Otherwise the header is empty.
            EXPECT_EQ(answers.back().header("X-Relay-Request-Id"), c.requestId);
            EXPECT_EQ(answers.back().header("X-Relay-Error"),
                      c.outcome == Outcome::Malformed ? "malformed-request" : "");
        }
        if (c.outcome == Outcome::Served) {
            EXPECT_EQ(lastFetch().requestId, c.requestId);
            EXPECT_EQ(lastFetch().body, textOf(original.span()));
        }
        // These messages must leave the log untouched, not merely free of warnings.
        if (c.outcome == Outcome::Notice || c.outcome == Outcome::Ignored) {
            EXPECT_EQ(log.lines().size(), lines);
        }
    }
    // A malformed message's line shows its control bytes escaped, on one line.
    EXPECT_TRUE(log.contains("{\"type\":\"fetch\",\\x0d\\x0a\"request_id\":17"));
    // An id that holds line breaks must not split a log entry in two, so the rule is checked over
    // every line and not just the malformed one.
    for (const test::LoggedLine& line : log.lines())
        EXPECT_EQ(line.text.find_first_of("\r\n"), std::string::npos) << line.text;
    // Had the line break in an id reached a header unescaped, the text after it would have arrived
    // as a header of its own.
    for (const test::RecordedRequest& request : server.requests())
        EXPECT_EQ(request.header("X-Injected"), "");
}

// Each kind is served with its file's content type, the request id and the device's token, and is
// recorded as an up transfer of its kind.
TEST_F(Relay, EachKindIsServedWithItsContentTypeAndRequestId) {
    // Each file holds JPEG bytes and is stored as kJpeg, so the expected type can only come from
    // the file's name: IMG_0002.CR3 goes out as image/x-raw. A sidecar has no transfer kind of its
    // own here and is recorded as Original.
    const struct {
        const char* kind;
        const char* file;
        const char* contentType;
        TransferKind transfer;
    } cases[] = {
        {"original", "IMG_0001.JPG", "image/jpeg", TransferKind::Original},
        {"original-thumbnail", "thumb.jpg", "image/jpeg", TransferKind::Thumbnail},
        {"original-display", "display.jpeg", "image/jpeg", TransferKind::Display},
        {"original", "IMG_0002.CR3", "image/x-raw", TransferKind::Original},
        {"original", "IMG_0003.HEIC", "image/heif", TransferKind::Original},
        {"original", "scan.png", "image/png", TransferKind::Original},
        {"original", "noextension", "application/octet-stream", TransferKind::Original},
        {"sidecar", "IMG_0004.xmp", "application/octet-stream", TransferKind::Original},
    };
    // It is raised before each use, so the first case has seed 1 and the id fetch-1. With
    // different bytes and a different id in each case, a result left from the one before can't
    // pass for the current one.
    uint8_t seed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.file);
        const String photo = newPhoto(camera);
        const Bytes bytes = jpegOf(40, 30, ++seed);
        addRendition(photo, c.kind, put(c.file, bytes.span()), kJpeg);
        const std::string requestId = "fetch-" + std::to_string(seed);

        EXPECT_TRUE(handle(fetchMessage(requestId, photo.str(), c.kind)));

        const test::FetchResult result = lastFetch();
        EXPECT_EQ(result.requestId, requestId);
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.token, token);
        EXPECT_EQ(result.header("Content-Type"), c.contentType);
        EXPECT_EQ(result.header("Authorization"), "Bearer " + token);
        EXPECT_EQ(result.body, textOf(bytes.span()));
        const std::optional<TransferT> transfer = upTransfer(photo);
        ASSERT_TRUE(transfer);
        EXPECT_EQ(transfer->kind, c.transfer);
        EXPECT_EQ(transfer->outcome, TransferOutcome::Done);
        EXPECT_EQ(transfer->bytes_done, int64_t(bytes.size()));
        EXPECT_EQ(transfer->bytes_total, int64_t(bytes.size()));
        // The line names the photo, which is new in each case, so a count of 1 shows that this
        // fetch was logged once.
        EXPECT_EQ(log.count(qz::format("[INFO] qzsync/relay: served photo {} kind={} ({} bytes)", photo, c.kind,
                                       bytes.size())
                                .str()),
                  1u);
    }
}

TEST_F(Relay, AMissingRenditionOrFileIsAnsweredNotFound) {
    const String photo = newPhoto(camera);
    // Nothing is ever written to this path. The two rows that use it stand for files that vanished
    // after the library recorded them.
    const std::string gone = (dir / "files" / "gone.jpg").string();
    addRendition(photo, "original-display", gone, kJpeg);
    const String bare = newPhoto(camera);
    const String goneOriginal = newPhoto(camera);
    addRendition(goneOriginal, "original", gone, kRaw);
    // Four causes lead to the same not-found answer and are told apart only in the log. For a
    // preview, a photo with no source at all and a photo whose original has vanished are reported
    // differently.
    const struct {
        const char* name;
        String photo;
        const char* kind;
        std::string logged;
    } cases[] = {
        {"no rendition of the kind", photo, "original",
         qz::format("[WARNING] qzsync/relay: no rendition kind=original for photo {}", photo).str()},
        {"the rendition's file is gone", photo, "original-display",
         qz::format("[WARNING] qzsync/relay: file missing at {} for photo {}", gone, photo).str()},
        {"a preview of a photo with no files", bare, "original-preview",
         qz::format("[WARNING] qzsync/relay: no preview AND no original for photo {}", bare).str()},
        {"a preview whose original is gone", goneOriginal, "original-preview",
         qz::format("[WARNING] qzsync/relay: original file missing at {} for photo {}", gone, goneOriginal).str()},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string requestId = "missing-" + std::to_string(++n);
        EXPECT_FALSE(handle(fetchMessage(requestId, c.photo.str(), c.kind)));
        const test::FetchResult result = lastFetch();
        EXPECT_EQ(result.requestId, requestId);
        EXPECT_EQ(result.error, "not-found");
        EXPECT_EQ(result.body, "");
        EXPECT_EQ(result.header("Content-Type"), "application/octet-stream");
        EXPECT_EQ(log.count(c.logged), 1u);
        // Nothing was sent, so no transfer may appear, not even a failed one.
        EXPECT_FALSE(upTransfer(c.photo));
    }
}

// Only a file that lies in the photo folder, reached without a link, is handed out; anything else is
// answered as a missing file, and so is a link in place of a file kept where the user keeps it. A
// FIFO in place of a kept file is answered at once, never waited on for a writer.
TEST_F(Relay, AFileOutsideThePhotoFolderOrBehindALinkIsAnsweredNotFound) {
    const Bytes secret = jpegOf(64, 48, 9);
    // This folder lies beside files, not below it, and so is outside the photo folder that SetUp
    // opened.
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string outside = (elsewhere / "secret.jpg").string();
    {
        // The inner block closes the stream, so the bytes are on disk before anything reads them.
        std::ofstream out(outside, std::ios::binary);
        out.write(reinterpret_cast<const char*>(secret.data()), std::streamsize(secret.size()));
    }
    const fs::path folder = dir / "files";
    fs::create_directories(folder / "CAM_1");
    // The links cover two positions: the file itself is a link, or a folder on the way to it is.
    // Both paths begin inside the photo folder, so comparing the start of the path alone would let
    // them through. The third link stands outside, for a file kept in place.
    fs::create_symlink(outside, folder / "CAM_1" / "linked.jpg");
    fs::create_directory_symlink(elsewhere, folder / "CAM_linked");
    fs::create_symlink(outside, elsewhere / "kept-link.jpg");
    // An ordinary open of a FIFO for reading blocks until something opens it for writing. Nothing
    // does so here, so a handler that opened it that way would hang this test.
    ASSERT_EQ(::mkfifo((folder / "CAM_1" / "fifo.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((elsewhere / "kept-fifo.jpg").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string path;
        // A referenced file is kept where the user has it, so the photo folder rule doesn't apply
        // to it. The rule against links and FIFOs still does: the same outside path is refused
        // when false and served when true, but kept-link.jpg is refused even when true.
        bool referenced;
        bool served;
    } cases[] = {
        {"a link in the photo folder", (folder / "CAM_1" / "linked.jpg").string(), false, false},
        {"a file through a linked folder", (folder / "CAM_linked" / "secret.jpg").string(), false, false},
        {"a path that climbs out", (folder / "CAM_1" / ".." / ".." / "elsewhere" / "secret.jpg").string(), false, false},
        {"a file outside the photo folder", outside, false, false},
        {"a link kept in place", (elsewhere / "kept-link.jpg").string(), true, false},
        {"a FIFO in the photo folder", (folder / "CAM_1" / "fifo.jpg").string(), false, false},
        {"a FIFO kept in place", (elsewhere / "kept-fifo.jpg").string(), true, false},
        {"a file kept in place", outside, true, true},
        {"a file in the photo folder", put("CAM_1/real.jpg", secret.span()), false, true},
    };
    int n = 0;
    // Each kind goes through all the cases, because previews find their file in another way than
    // the plain kinds and need the same checks.
    for (const char* kind : {"original-thumbnail", "original-display", "original", "original-preview"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind) + ": " + c.name);
            const String photo = newPhoto(camera);
            RenditionT rendition;
            rendition.photo_uuid = photo;
            // A preview request is backed by an original here, so the path under test is reached
            // by the preview's fallback to the original and not by a lookup of the kind asked for.
            rendition.kind = String(std::string(kind) == "original-preview" ? "original" : kind);
            rendition.path = String(c.path);
            rendition.format = kJpeg;
            rendition.referenced = c.referenced;
            // The row is built by hand because addRendition has no way to set referenced.
            ASSERT_TRUE(dmAddRendition(rendition));
            const std::string requestId = "link-" + std::to_string(++n);

            EXPECT_EQ(handle(fetchMessage(requestId, photo.str(), kind)), c.served);

            const test::FetchResult result = lastFetch();
            EXPECT_EQ(result.requestId, requestId);
            // The error is the same as for a file that doesn't exist, so the server can't tell
            // from the answer that something lies at the path.
            EXPECT_EQ(result.error, c.served ? "" : "not-found");
            EXPECT_EQ(result.body, c.served ? textOf(secret.span()) : "");
        }
    }
}

// A server asking over and over for photos this device lacks adds a line per kind of cause, not
// per ask, whatever kinds it makes up, and so do malformed asks and fetch results it refuses; once
// a fetch is served, the next such ask is told again.
TEST_F(Relay, TenThousandAsksForMissingPhotosAddABoundedNumberOfLines) {
    const char* const kinds[] = {"original", "original-display", "original-thumbnail", "original-preview"};
    const size_t before = log.lines().size();
    // Each ask names a new uuid that is not in the library, so remembering the photos already
    // reported would not keep the log short. The kinds take turns, 2,500 asks each.
    for (int i = 0; i < 10'000; ++i)
        EXPECT_FALSE(handle(fetchMessage("ask-" + std::to_string(i), uuidV7().str(), kinds[i % 4])));
    EXPECT_EQ(server.requestsTo(kFetchPath).size(), 10'000u);  // every ask is answered
    // The bound leaves room for one line for each of the four kinds, however many asks there were.
    EXPECT_LE(log.lines().size() - before, 4u);

    // This photo does exist and has a file, so the asks below fail because of the kind, the
    // message or the server's refusal, and not because the photo is missing.
    const String held = newPhoto(camera);
    addRendition(held, "original", put("held.jpg", jpegOf(16, 12).span()), kJpeg);
    const size_t beforeMadeUp = log.lines().size();
    // Each round makes two asks: one with a kind never used before and one whose id is a number
    // and therefore malformed. If a line were held back only for a kind already seen, the made-up
    // kinds alone would add 2,000.
    for (int i = 0; i < 2'000; ++i) {
        EXPECT_FALSE(handle(fetchMessage("kind-" + std::to_string(i), held.str(), "made-up-" + std::to_string(i))));
        EXPECT_FALSE(handle(R"({"type":"fetch","request_id":)" + std::to_string(i) + "}"));
    }
    // The server takes no result: the device's answers are refused, each one.
    server.addFault({.method = "POST", .path = kFetchPath, .status = 404});
    // The fault has no times limit, unlike the one in the refused-upload test, so it holds for
    // every post until clearFaults.
    for (int i = 0; i < 2'000; ++i)
        EXPECT_FALSE(handle(fetchMessage("refused-" + std::to_string(i), held.str(), "original")));
    server.clearFaults();
    EXPECT_LE(log.lines().size() - beforeMadeUp, 4u) << "made-up kinds, malformed asks, refused results";

    const String photo = newPhoto(camera);
    addRendition(photo, "original", put("served.jpg", jpegOf(16, 12).span()), kJpeg);
    // The fault has to be gone by now. Only a fetch that is really served makes the handler report
    // the causes again, which the ask after it shows.
    ASSERT_TRUE(handle(fetchMessage("served", photo.str(), "original")));
    const String missing = uuidV7();
    EXPECT_FALSE(handle(fetchMessage("again", missing.str(), "original")));
    EXPECT_EQ(log.count("[WARNING] qzsync/relay: no rendition kind=original for photo " + missing.str()), 1u);
}

// A preview is the first usable of display copy, preview rendition and original.
TEST_F(Relay, APreviewComesFromTheFirstUsableSource) {
    const Bytes display = jpegOf(320, 240, 1);
    const Bytes previewJpeg = jpegOf(200, 150, 2);
    const Bytes originalJpeg = jpegOf(160, 120, 3);
    const ByteList heif = test::heifEncode(test::quadrantPicture(64, 48));
    // Keeping only the first third leaves a file that still claims to be HEIF by its name and
    // format but can't be decoded. The cast gives the iterator the signed offset it expects.
    const ByteList brokenHeif = [&] {
        ByteList cut(heif.begin(), heif.begin() + std::ptrdiff_t(heif.size() / 3));
        return cut;
    }();
    const ByteList raw = rawWithoutPicture();
    const ByteList nef = test::fixture("raw-nikon.nef");
    // Without these checks, a missing encoder or fixture would quietly turn the cases below into
    // tests of empty files.
    ASSERT_FALSE(heif.empty());
    ASSERT_FALSE(nef.empty());

    struct Source {
        const char* kind;
        const char* file;
        // The span only points at the pictures built above, so those have to stay alive until the
        // loop has written them out.
        std::span<const uint8_t> bytes;
        uint8_t format;
        uint32_t width = 0;
        uint32_t height = 0;
    };
    // The sources are added with the original first, even where the display copy or the preview
    // should win. A handler that took the first row it found would fail.
    const struct {
        const char* name;
        std::vector<Source> sources;
        bool served;
        std::string body;  // empty: a JPEG of `size`
        const char* contentType;
        ImageDimensions size;
        // The photo's uuid is appended to this text in the loop. The wording differs by source, so
        // the log shows which branch made the preview even where the body alone wouldn't.
        const char* logged;
        const char* error;
    } cases[] = {
        {"a display copy wins, as a JPEG whatever its name",
         {{"original", "o.JPG", originalJpeg.span(), kJpeg},
          {"original-preview", "p.jpg", previewJpeg.span(), kJpeg},
          {"original-display", "d.bin", display.span(), kJpeg, 320, 240}},
         true, textOf(display.span()), "image/jpeg", {}, "served preview (display rendition, 320x240) photo ", ""},
        {"a HEIF preview is transcoded",
         {{"original", "o.nef", raw, kRaw}, {"original-preview", "p.HEIC", heif, kHeif}},
         true, "", "image/jpeg", {64, 48}, "served preview (HEIF rendition transcoded, 64x48) photo ", ""},
        {"an undecodable HEIF preview falls to the original",
         {{"original", "o.jpg", originalJpeg.span(), kJpeg}, {"original-preview", "p.heic", brokenHeif, kHeif}},
         true, textOf(originalJpeg.span()), "image/jpeg", {}, "served preview (original is image/jpeg) photo ", ""},
        {"a preview in another format goes as it is",
         {{"original-preview", "p.jpg", previewJpeg.span(), kJpeg}},
         true, textOf(previewJpeg.span()), "image/jpeg", {}, "served preview (from rendition) photo ", ""},
        {"a JPEG original goes as it is",
         {{"original", "o.jpeg", originalJpeg.span(), kJpeg}},
         true, textOf(originalJpeg.span()), "image/jpeg", {}, "served preview (original is image/jpeg) photo ", ""},
        {"a raw original gives its embedded picture",
         {{"original", "o.nef", nef, kRaw}},
         true, "", "image/jpeg", {1024, 680}, "served preview (embedded JPEG, 1024x680) photo ", ""},
        {"a raw with no usable picture",
         {{"original", "o.nef", raw, kRaw}},
         false, "", "application/octet-stream", {}, "[WARNING] qzsync/relay: no preview can be produced for photo ",
         "no-preview"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const String photo = newPhoto(camera);
        // Several cases use the same file names, such as o.nef, so each gets its own folder and
        // doesn't overwrite the file of another.
        const std::string folder = "preview-" + std::to_string(++n) + "/";
        for (const Source& source : c.sources)
            addRendition(photo, source.kind, put(folder + source.file, source.bytes), source.format, source.width,
                         source.height);
        const std::string requestId = "preview-" + std::to_string(n);
        const std::string logged = c.logged + photo.str();
        const size_t loggedBefore = log.count(logged);

        EXPECT_EQ(handle(fetchMessage(requestId, photo.str(), "original-preview")), c.served);

        const test::FetchResult result = lastFetch();
        EXPECT_EQ(result.requestId, requestId);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.header("Content-Type"), c.contentType);
        EXPECT_EQ(log.count(logged), loggedBefore + 1) << logged;
        // With no usable source there is an error answer and no transfer row, so the checks on the
        // body and the row are skipped.
        if (!c.served) {
            EXPECT_EQ(result.body, "");
            EXPECT_FALSE(upTransfer(photo));
            continue;
        }
        // A transcoded or extracted picture has no expected bytes to compare with, so the answer
        // must be a readable JPEG of the right dimensions: 64x48 from the HEIF, 1024x680 from the
        // raw.
        if (c.body.empty()) {
            const std::optional<ImageDimensions> size = jpegSize(result.body);
            ASSERT_TRUE(size);
            EXPECT_EQ(*size, c.size);
        } else {
            EXPECT_EQ(result.body, c.body);
        }
        const std::optional<TransferT> transfer = upTransfer(photo);
        ASSERT_TRUE(transfer);
        // A preview counts as a Display transfer even when an original supplied it.
        EXPECT_EQ(transfer->kind, TransferKind::Display);
        EXPECT_EQ(transfer->outcome, TransferOutcome::Done);
        // The size recorded is that of the body that went out. For a transcoded HEIF this is the
        // new JPEG's size, not the file's.
        EXPECT_EQ(transfer->bytes_done, int64_t(result.body.size()));
    }
}

// A length of zero is a valid file, not a missing one: it is answered with an empty body and no
// error, and its transfer ends as Done with 0 of 0 bytes.
TEST_F(Relay, AnEmptyFileIsServedAsAnEmptyBody) {
    const String photo = newPhoto(camera);
    addRendition(photo, "original", put("empty.jpg", {}), kJpeg);
    EXPECT_TRUE(handle(fetchMessage("empty-1", photo.str(), "original")));
    const test::FetchResult result = lastFetch();
    EXPECT_EQ(result.requestId, "empty-1");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.body, "");
    EXPECT_EQ(result.header("Content-Type"), "image/jpeg");
    const std::optional<TransferT> transfer = upTransfer(photo);
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->outcome, TransferOutcome::Done);
    EXPECT_EQ(transfer->bytes_total, 0);
}

// The server's answers to a result upload: what is logged, answered back and left on the transfer.
// A file cut short while it goes out ends the upload on this side, and says so.
TEST_F(Relay, RefusedAndUnreachableUploadsFailTheirTransfer) {
    const struct {
        const char* name;
        int status;  // 0: the server is down
        // These are templates. The loop below fills in {} with the byte count where the text says
        // "{} bytes", and with the server's base address otherwise.
        std::vector<std::string> warnings;
        const char* error;
        const char* reason;
        bool shrinks = false;  // the file is cut to half as its upload starts, the server up
    } cases[] = {
        {"413",
         413,
         {"[WARNING] qzsync/relay: POST {}/api/device/fetch-result -> 413",
          "[WARNING] qzsync/relay: the server (or its proxy) refused {} bytes as too large - check nginx "
          "client_max_body_size"},
         "upload-rejected-413",
         "The server refused the file as too large"},
        {"500", 500, {"[WARNING] qzsync/relay: POST {}/api/device/fetch-result -> 500"}, "upload-rejected-500",
         "The server refused the file (HTTP 500)"},
        {"down", 0, {"[WARNING] qzsync/relay: POST {}/api/device/fetch-result transport failure"}, "",
         "The server could not be reached"},
        {"shrank", 0, {"[WARNING] qzsync/relay: the {} bytes of photo "}, "",
         "The file changed on this computer while it was sent", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case named down stops the server, so each case starts it again; clearing the faults
        // then keeps one case's refusal out of the next.
        ASSERT_TRUE(server.start());
        server.clearFaults();
        const String photo = newPhoto(camera);
        const Bytes bytes = jpegOf(48, 32);
        const std::string path = put(std::string(c.name) + ".jpg", bytes.span());
        addRendition(photo, "original", path, kJpeg);
        const size_t fetches = server.fetchResults().size();
        const size_t warnings = log.count("[WARNING] qzsync/relay: ");
        // The fault works once. The file is refused, and the error answer that follows gets
        // through and can be inspected.
        if (c.status)
            server.addFault(test::RouteFault{.method = "POST", .path = kFetchPath, .times = 1, .status = c.status});
        else if (!c.shrinks)
            server.stop();
        CountingHttp counting(*client);
        // The hook runs after the file's size has been taken and before its bytes are read, so the
        // upload has promised the full size and finds only half of it.
        if (c.shrinks)
            counting.beforePost = [&](const HttpProgress&, uint64_t) { fs::resize_file(path, bytes.size() / 2); };

        EXPECT_FALSE(handleRelayFetchMessage(fetchMessage("refused", photo.str(), "original"), base(), token, counting));

        // The total is compared as well as each line, so an extra warning fails the case too. A
        // 413 gives two warnings, the others one.
        EXPECT_EQ(log.count("[WARNING] qzsync/relay: "), warnings + c.warnings.size());
        for (const std::string& warning : c.warnings) {
            // fmt::runtime is needed because the template is chosen while the test runs and can't
            // be checked at compile time.
            const std::string line = warning.find("{} bytes") != std::string::npos
                                         ? fmt::format(fmt::runtime(warning), bytes.size())
                                         : fmt::format(fmt::runtime(warning), base());
            EXPECT_EQ(log.count(line), 1u) << line;
        }
        if (c.status) {
            // The file, refused; then the error answer.
            EXPECT_EQ(counting.posts, 2);
            // Two posts went out but only one result was kept: the refused file isn't among the
            // server's fetch results, so lastFetch gives the error answer.
            ASSERT_EQ(server.fetchResults().size(), fetches + 1);
            const test::FetchResult answer = lastFetch();
            EXPECT_EQ(answer.requestId, "refused");
            EXPECT_EQ(answer.error, c.error);
            EXPECT_EQ(answer.body, "");
        } else {
            EXPECT_EQ(counting.posts, 1);  // no error answer is tried
        }
        const std::optional<TransferT> transfer = upTransfer(photo);
        ASSERT_TRUE(transfer);
        EXPECT_EQ(transfer->outcome, TransferOutcome::Failed);
        EXPECT_EQ(transfer->reason, c.reason);
        // The total stays at the size announced at the start, also for the file that was cut to
        // half.
        EXPECT_EQ(transfer->bytes_total, int64_t(bytes.size()));
    }
}

TEST_F(Relay, AnUploadIsActiveWhileItRunsThenDone) {
    const String photo = newPhoto(camera);
    const Bytes bytes = jpegOf(640, 480);
    addRendition(photo, "original-display", put("display.jpg", bytes.span()), kJpeg);
    // The server receives the upload but withholds its reply, which keeps the transfer in its
    // running state for as long as the test needs.
    server.addFault(test::RouteFault{.method = "POST", .path = kFetchPath, .holdAnswer = true});

    // The handler blocks until the reply comes, so it runs on another thread while this one reads
    // the row. The future from std::async waits in its destructor, so the thread has ended before
    // the fixture goes, even if an ASSERT leaves early.
    auto serving = std::async(std::launch::async, [&] {
        return handleRelayFetchMessage(fetchMessage("held", photo.str(), "original-display"), base(), token, *client);
    });
    ASSERT_TRUE(server.waitForRequestsTo(kFetchPath, 1, 5s));
    const std::optional<TransferT> running = upTransfer(photo);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->kind, TransferKind::Display);
    EXPECT_EQ(running->outcome, TransferOutcome::Active);
    EXPECT_EQ(running->bytes_total, int64_t(bytes.size()));
    // Zero stands for a transfer that has not ended.
    EXPECT_EQ(running->finished_at, 0);
    server.releaseHeldAnswers();
    // Waiting for the result comes before the second read of the row; otherwise the row might
    // still be active.
    EXPECT_TRUE(serving.get());
    const std::optional<TransferT> done = upTransfer(photo);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->outcome, TransferOutcome::Done);
    EXPECT_EQ(done->bytes_done, int64_t(bytes.size()));
    // Equality is allowed, as a transfer may begin and end within one tick of the clock.
    EXPECT_GE(done->finished_at, done->started_at);
}

TEST_F(Relay, ProgressIsWrittenAtMostEvery250Milliseconds) {
    const String photo = newPhoto(camera);
    const Bytes bytes = jpegOf(320, 240);
    addRendition(photo, "original", put("o.jpg", bytes.span()), kJpeg);
    CountingHttp counting(*client);
    // Progress every 40 ms for half a second before the body goes out; after each report, whether
    // the transfer row took it. The throttle reads the core's clock during the report, so its time
    // lies between the readings taken just before and just after.
    struct Report {
        int64_t before = 0;
        int64_t after = 0;
        bool stored = false;
    };
    std::vector<Report> reports;
    counting.beforePost = [&](const HttpProgress& progress, uint64_t total) {
        // Counting starts at 1 because a new row may hold 0, which would look like a stored
        // report. Thirteen reports with 40 ms between them span at least 480 ms.
        for (uint64_t done = 1; done <= 13; ++done) {
            Report report;
            report.before = nowMicros();
            progress(done, total);
            report.after = nowMicros();
            const std::optional<TransferT> row = upTransfer(photo);
            // Each report has its own number, so the row equals done only if this very report was
            // written; otherwise it still shows an earlier one.
            report.stored = row && row->bytes_done == int64_t(done);
            reports.push_back(report);
            std::this_thread::sleep_for(40ms);
        }
    };

    EXPECT_TRUE(handleRelayFetchMessage(fetchMessage("progress", photo.str(), "original"), base(), token, counting));

    // Exactly 13 also shows that the hook ran for a single post.
    ASSERT_EQ(reports.size(), 13u);
    EXPECT_TRUE(reports[0].stored);  // the first report is always written
    size_t lastStored = 0;
    // The first report is already counted, so the loop starts at 1.
    int written = 1;
    for (size_t i = 1; i < reports.size(); ++i) {
        if (reports[i].stored) {
            // The true gap between two writes is at most this report's after minus the last one's
            // before, so that widest reading must reach the interval. For a skipped report the
            // narrowest reading, before minus the last after, must fall short of it. Pauses on a
            // loaded machine therefore can't fail a correct throttle. Without such pauses, reports
            // come at 0, 40, 80 ms and so on, and the one at 280 ms is the next written.
            EXPECT_GE(reports[i].after - reports[lastStored].before, kSyncProgressIntervalMicros) << i;
            lastStored = i;
            ++written;
        } else {
            EXPECT_LT(reports[i].before - reports[lastStored].after, kSyncProgressIntervalMicros) << i;
        }
    }
    EXPECT_GE(written, 2);  // the reports span more than 250 ms
    // The end of the transfer is recorded whatever the throttle held back.
    EXPECT_EQ(upTransfer(photo)->outcome, TransferOutcome::Done);
}

TEST_F(Relay, TheEndpointDropsOneTrailingSlashOfTheBase) {
    const String photo = newPhoto(camera);
    for (const char* suffix : {"", "/", "//"}) {
        SCOPED_TRACE(suffix);
        // The server's list is emptied so that asked holds the request of this suffix alone.
        server.clearRequests();
        postRelayError(*client, base() + suffix, token, "slash", "not-found");
        const std::vector<test::RecordedRequest> asked = server.requests();
        ASSERT_EQ(asked.size(), 1u);
        // With "//" one slash is dropped and the other stays before the path, which gives
        // //api/device/fetch-result. The suffix is wrapped in a string_view so that its text is
        // compared and not its pointer.
        EXPECT_EQ(asked[0].target, std::string_view(suffix) == "//" ? "//api/device/fetch-result" : kFetchPath);
        EXPECT_EQ(asked[0].header("X-Relay-Request-Id"), "slash");
        EXPECT_EQ(asked[0].header("X-Relay-Error"), "not-found");
    }
    // An error answer records nothing and logs nothing.
    EXPECT_FALSE(upTransfer(photo));
    EXPECT_EQ(log.count("qzsync/relay"), 0u);
}

// The owner of the relay closes the WebSocket and then destroys the HTTP client its handler posts
// with: close waits for the fetch in progress, and nothing arrives after it.
TEST_F(Relay, CloseWaitsForAFetchInProgressThenTheClientCanGo) {
    const String photo = newPhoto(camera);
    const Bytes bytes = jpegOf(320, 240);
    addRendition(photo, "original", put("o.jpg", bytes.span()), kJpeg);
    server.addFault(test::RouteFault{.method = "POST", .path = kFetchPath, .holdAnswer = true});

    // The test needs a client of its own, because it destroys this one while the fixture's stays
    // in use.
    std::unique_ptr<HttpClient> relayHttp = makeHttpClient({5'000, 5'000});
    std::unique_ptr<WsClient> ws = makeWsClient(WsTimings{.deadAfterMs = 2'000, .watchEveryMs = 20});
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    // The address is copied into the handler, which runs on the WebSocket's side and so doesn't
    // have to ask the server for it.
    const std::string apiBase = base();
    ASSERT_TRUE(ws->open(
        server.relayUrl(), token,
        [&, apiBase](std::string_view text) {
            // The two counters differ while a handler is at work. One started and none finished
            // means that a fetch is still waiting for its answer.
            ++started;
            if (!isRelayChangedMessage(text))
                handleRelayFetchMessage(text, apiBase, token, *relayHttp);
            ++finished;
        },
        {}));
    ASSERT_TRUE(server.waitForRelay(token, 5s));
    ASSERT_TRUE(server.sendText(token, fetchMessage("slow", photo.str(), "original")));
    // The notice is sent while the fetch is held, so it queues behind it. The started count at the
    // end shows whether it was ever delivered.
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(server.waitForRequestsTo(kFetchPath, 1, 5s));  // the upload waits for its answer

    // Closing blocks until the handler returns, and the handler waits for the answer this thread
    // releases below. Calling close here directly would leave nobody to release it.
    auto closing = std::async(std::launch::async, [&] {
        ws->close();
        // The counter is read right after close returns, so it shows whether the handler had
        // finished by then and not some time later.
        return finished.load();
    });
    server.releaseHeldAnswers();
    EXPECT_EQ(closing.get(), 1);  // the handler had returned when close did: close waited for its answer
    // The handler uses this client by reference, so destroying it is allowed only because close
    // has returned.
    relayHttp.reset();

    ws.reset();  // its threads are gone: nothing can be handed over after this
    EXPECT_EQ(started, 1);  // the notice behind the fetch was never handed over
    // The connection is gone, so the server has no relay to send to, and the count below must not
    // move.
    EXPECT_FALSE(server.sendText(token, R"({"type":"changed"})"));
    EXPECT_EQ(started, 1);
    const std::optional<TransferT> transfer = upTransfer(photo);
    ASSERT_TRUE(transfer);
    // Closing let the upload finish instead of breaking it off: the transfer is Done and the
    // server holds the whole file.
    EXPECT_EQ(transfer->outcome, TransferOutcome::Done);
    EXPECT_EQ(lastFetch().body, textOf(bytes.span()));
}

}  // namespace
}  // namespace qz
