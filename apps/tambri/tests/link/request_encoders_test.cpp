// Every request encoder's message, caught before it reaches the core, verified and read back: its
// op, its device and its fields, with defaults left out, null texts sent as empty where allowed,
// and the arguments it refuses sending nothing. The Commands over them: clamping and order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "qz_generated.h"

namespace tambri {
namespace {

// The messages the encoders sent, each answered with the next id.
std::vector<std::vector<uint8_t>> sent;

// Stands in for the sender as a plain function, which is why the messages live in a variable
// shared by the tests. The bytes are copied so that they can be read after the encoder has
// returned. The id is the number of messages held: the first after a clear gets 1, the next 2, and
// 0 is never given, as it means that nothing was sent.
uint64_t catchRequest(const void* bytes, size_t size) {
    const auto* begin = static_cast<const uint8_t*>(bytes);
    sent.emplace_back(begin, begin + size);
    return sent.size();
}

// Puts catchRequest in the sender's place for the length of one test, so no encoder called here
// reaches the core. Tests read the result either through only(), which insists on a single valid
// message, or straight from the list of sent messages when they expect several.
class Encoders : public testing::Test {
protected:
    void SetUp() override {
        // The list outlives each test, so messages of the one before would shift the ids and make
        // only() answer null.
        sent.clear();
        previous = setRequestSender(catchRequest);
    }
    // Without this the plain tests at the end, which need the usual sender, would still be caught
    // by catchRequest.
    void TearDown() override { setRequestSender(previous); }

    // The one message sent, verified; null when none or more were sent or it does not verify.
    static const qz::Request* only() {
        // The answer points into the first stored message, so it must not be used after the list
        // is cleared.
        if (sent.size() != 1)
            return nullptr;
        // The verifier checks that all offsets stay inside the buffer before any field is read.
        // The null argument means that no file identifier is asked for.
        flatbuffers::Verifier verifier(sent[0].data(), sent[0].size());
        return verifier.VerifyBuffer<qz::Request>(nullptr) ? flatbuffers::GetRoot<qz::Request>(sent[0].data())
                                                           : nullptr;
    }
    // Whether the field at the vtable offset is present in the request's op table.
    static bool present(const qz::Request* request, flatbuffers::voffset_t field) {
        // FlatBuffers leaves out a scalar equal to its default, and the accessor then returns that
        // default, so a value alone cannot show whether it was sent. An offset of 0 in the vtable
        // means the field is absent.
        return static_cast<const flatbuffers::Table*>(request->op())->GetOptionalFieldOffset(field) != 0;
    }
    // The list must be present: a null one would be dereferenced. Callers therefore also prove
    // that the encoder wrote the vector.
    static std::vector<std::string> texts(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* list) {
        std::vector<std::string> out;
        for (const flatbuffers::String* text : *list)
            out.push_back(text->str());
        return out;
    }

    RequestSender previous = nullptr;
};

// One encoder call with what its message must hold. The call is kept as a function because it has
// to run after the list is cleared, not while the table is being built.
struct EncoderCase {
    const char* name;
    std::function<uint64_t()> encode;
    qz::RequestOp op;
    uint32_t device;
    std::function<void(const qz::Request*)> check;  // the fields; null: an empty table
};

TEST_F(Encoders, EachWritesItsOpDeviceAndFields) {
    // The null in the middle checks that skipping an entry does not end the list: a count of 3
    // must still reach "b".
    const char* tags[] = {"a", nullptr, "b"};
    const char* keys[] = {"DCIM/IMG_1.JPG", "DCIM/IMG_2.JPG"};
    const uint32_t handles[] = {7, 9};
    // The lambdas that capture by reference use the arrays above, which live as long as the table.
    // Values are not checked against a meaning here: a rating of 6 goes out unchanged, and a sync
    // level of 0x103 keeps only its low byte, 0x03, which must read back as Display.
    const std::vector<EncoderCase> cases = {
        {"capture", [] { return tambriCapture(3); }, qz::RequestOp::Capture, 3, nullptr},
        {"camera property", [] { return tambriSetCameraProperty(2, "iso", ""); }, qz::RequestOp::SetCameraProperty, 2,
         [](const qz::Request* r) {
             const auto* op = r->op_as_SetCameraProperty();
             EXPECT_EQ(op->id()->str(), "iso");
             // An empty value is allowed and is written as an empty string, whereas a null value
             // is refused, as the next test shows.
             EXPECT_EQ(op->value()->str(), "");
             // An optional scalar without a value differs from one that holds 0, so the absence is
             // asked for directly.
             EXPECT_FALSE(op->raw().has_value());
         }},
        {"resync all", [] { return tambriResyncAll(); }, qz::RequestOp::ResyncAll, 0, nullptr},
        {"inject", [] { return tambriInjectPhoto(1, "/p/a.jpg"); }, qz::RequestOp::InjectPhoto, 1,
         [](const qz::Request* r) {
             EXPECT_EQ(r->op_as_InjectPhoto()->path()->str(), "/p/a.jpg");
             // A field the encoder does not write reads as a null pointer, not as an empty string.
             EXPECT_EQ(r->op_as_InjectPhoto()->name(), nullptr);
         }},
        {"session without a name or tags", [] { return tambriOpenSession(nullptr, nullptr, 0); },
         qz::RequestOp::OpenSession, 0,
         [](const qz::Request* r) {
             // The null name must have been written as an empty string, since an absent one would
             // read as null and could not be dereferenced. The same holds for the tags, an empty
             // vector here.
             EXPECT_EQ(r->op_as_OpenSession()->name()->str(), "");
             EXPECT_TRUE(r->op_as_OpenSession()->tags()->size() == 0);
             EXPECT_EQ(r->op_as_OpenSession()->number(), 0u);
         }},
        {"session skips null tags", [&] { return tambriOpenSession("Wedding", tags, 3); }, qz::RequestOp::OpenSession,
         0,
         [](const qz::Request* r) {
             EXPECT_EQ(r->op_as_OpenSession()->name()->str(), "Wedding");
             // The count passed was 3 with one null among the entries, so two tags are left, in
             // their order.
             EXPECT_EQ(texts(r->op_as_OpenSession()->tags()), (std::vector<std::string>{"a", "b"}));
         }},
        {"delete", [] { return tambriDeletePhoto("u1"); }, qz::RequestOp::DeletePhoto, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_DeletePhoto()->uuid()->str(), "u1"); }},
        {"delete files", [] { return tambriDeletePhotoFiles("u1"); }, qz::RequestOp::DeletePhotoFiles, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_DeletePhotoFiles()->uuid()->str(), "u1"); }},
        {"delete files everywhere", [] { return tambriDeletePhotoFilesEverywhere("u1"); },
         qz::RequestOp::DeletePhotoFilesEverywhere, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_DeletePhotoFilesEverywhere()->uuid()->str(), "u1"); }},
        {"remove photo tag: target 0 left out", [] { return tambriRemovePhotoTag("u1", "red"); },
         qz::RequestOp::RemoveTag, 0,
         [](const qz::Request* r) {
             // The photo target is the default of its field, so it takes no room in the message;
             // for a session the target is written.
             EXPECT_FALSE(present(r, qz::RemoveTag::VT_TARGET));
             EXPECT_EQ(r->op_as_RemoveTag()->target_uuid()->str(), "u1");
             EXPECT_EQ(r->op_as_RemoveTag()->tag()->str(), "red");
         }},
        {"remove session tag", [] { return tambriRemoveSessionTag("s1", "red"); }, qz::RequestOp::RemoveTag, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_RemoveTag()->target(), qz::TagOn::Session); }},
        {"rating 0 is left out", [] { return tambriSetRating("u1", 0); }, qz::RequestOp::SetRating, 0,
         [](const qz::Request* r) {
             // Both checks are needed: the accessor answers 0 whether the field was written or
             // left out.
             EXPECT_FALSE(present(r, qz::SetRating::VT_RATING));
             EXPECT_EQ(r->op_as_SetRating()->rating(), 0);
         }},
        {"rating 6 is sent as it is", [] { return tambriSetRating("u1", 6); }, qz::RequestOp::SetRating, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_SetRating()->rating(), 6); }},
        {"culled", [] { return tambriSetPhotoCulled("u1", true); }, qz::RequestOp::SetPhotoCulled, 0,
         [](const qz::Request* r) { EXPECT_TRUE(r->op_as_SetPhotoCulled()->culled()); }},
        {"not culled is left out", [] { return tambriSetPhotoCulled("u1", false); }, qz::RequestOp::SetPhotoCulled, 0,
         [](const qz::Request* r) { EXPECT_FALSE(present(r, qz::SetPhotoCulled::VT_CULLED)); }},
        {"sync level: the low byte", [] { return tambriSetSyncLevel(0x103); }, qz::RequestOp::SetSyncLevel, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_SetSyncLevel()->level(), qz::SyncLevel::Display); }},
        {"original", [] { return tambriRequestOriginal("u1"); }, qz::RequestOp::RequestOriginal, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_RequestOriginal()->uuid()->str(), "u1"); }},
        {"autofocus", [] { return tambriAutofocus(5); }, qz::RequestOp::Autofocus, 5, nullptr},
        {"display", [] { return tambriRequestDisplay("u1", 90); }, qz::RequestOp::RequestDisplay, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_RequestDisplay()->patience(), 90u); }},
        {"stop every transfer", [] { return tambriStopTransfer(nullptr); }, qz::RequestOp::StopTransfer, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_StopTransfer()->uuid()->str(), ""); }},
        {"history days", [] { return tambriSetTransferHistoryDays(30); }, qz::RequestOp::SetTransferHistoryDays, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_SetTransferHistoryDays()->days(), 30u); }},
        {"clear history", [] { return tambriClearTransferHistory(); }, qz::RequestOp::ClearTransferHistory, 0,
         nullptr},
        {"holders", [] { return tambriCheckHolders("u1"); }, qz::RequestOp::CheckHolders, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_CheckHolders()->uuid()->str(), "u1"); }},
        {"empty photo tag is sent", [] { return tambriAddPhotoTag("u1", ""); }, qz::RequestOp::AddTag, 0,
         [](const qz::Request* r) {
             EXPECT_EQ(r->op_as_AddTag()->target(), qz::TagOn::Photo);
             // Only a null tag is refused; an empty one is passed on.
             EXPECT_EQ(r->op_as_AddTag()->tag()->str(), "");
         }},
        {"session tag", [] { return tambriAddSessionTag("s1", "trip"); }, qz::RequestOp::AddTag, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_AddTag()->target(), qz::TagOn::Session); }},
        {"no current session", [] { return tambriSetCurrentSession(nullptr); }, qz::RequestOp::SetCurrentSession, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_SetCurrentSession()->uuid()->str(), ""); }},
        {"scan card", [] { return tambriScanCard(2); }, qz::RequestOp::ScanCard, 2, nullptr},
        {"card import without handles", [] { return tambriImportCardObjects(2, nullptr, 4, true, nullptr); },
         qz::RequestOp::ImportCardObjects, 2,
         [](const qz::Request* r) {
             // The count says 4, but without an array there is nothing to read, so the list is
             // empty rather than four entries taken from a null pointer.
             EXPECT_TRUE(r->op_as_ImportCardObjects()->handles()->size() == 0);
             EXPECT_TRUE(r->op_as_ImportCardObjects()->restore_deleted());
             // No session is sent as an empty text, as with the other optional uuids.
             EXPECT_EQ(r->op_as_ImportCardObjects()->session_uuid()->str(), "");
         }},
        {"card thumbnails", [&] { return tambriRequestCardThumbnails(2, handles, 2); },
         qz::RequestOp::RequestCardThumbnails, 2,
         [](const qz::Request* r) {
             const auto* list = r->op_as_RequestCardThumbnails()->handles();
             // The handles are copied out in order, so a swapped or dropped one shows.
             EXPECT_EQ(std::vector<uint32_t>(list->begin(), list->end()), (std::vector<uint32_t>{7, 9}));
         }},
        {"stop card import", [] { return tambriStopCardImport(2); }, qz::RequestOp::StopCardImport, 2, nullptr},
        {"scan a folder", [] { return tambriScanFiles("/cards/A", false); }, qz::RequestOp::ScanFiles, 0,
         [](const qz::Request* r) {
             EXPECT_EQ(r->op_as_ScanFiles()->source()->str(), "/cards/A");
             // False is the default, so the flag is not in the message when a plain folder is
             // scanned.
             EXPECT_FALSE(present(r, qz::ScanFiles::VT_CARD));
         }},
        {"import files", [&] { return tambriImportFiles("/cards/A", keys, 2, false, "s1", true); },
         qz::RequestOp::ImportFiles, 0,
         [](const qz::Request* r) {
             const auto* op = r->op_as_ImportFiles();
             EXPECT_EQ(texts(op->keys()), (std::vector<std::string>{"DCIM/IMG_1.JPG", "DCIM/IMG_2.JPG"}));
             // Of the two flags passed, the false one is left out and the true one below is
             // written. Swapping them in the encoder would fail both checks.
             EXPECT_FALSE(present(r, qz::ImportFiles::VT_RESTORE_DELETED));
             EXPECT_EQ(op->session_uuid()->str(), "s1");
             EXPECT_TRUE(op->reference());
         }},
        {"file thumbnails", [&] { return tambriRequestFileThumbnails("/cards/A", keys, 1); },
         qz::RequestOp::RequestFileThumbnails, 0,
         [](const qz::Request* r) {
             // The array holds two keys but the count passed is 1, so the second must not be sent.
             EXPECT_EQ(texts(r->op_as_RequestFileThumbnails()->keys()), (std::vector<std::string>{"DCIM/IMG_1.JPG"}));
         }},
        {"stop file import", [] { return tambriStopFileImport("/cards/A"); }, qz::RequestOp::StopFileImport, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_StopFileImport()->source()->str(), "/cards/A"); }},
        {"forget a folder", [] { return tambriForgetFileSource("/cards/A"); }, qz::RequestOp::ForgetFileSource, 0,
         [](const qz::Request* r) { EXPECT_EQ(r->op_as_ForgetFileSource()->source()->str(), "/cards/A"); }},
    };
    for (const EncoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty list, which is why each encoder must answer the id 1.
        sent.clear();
        EXPECT_EQ(c.encode(), 1u);
        const qz::Request* request = only();
        // Ends the whole test at the first message that is missing or does not verify, since
        // everything below dereferences it.
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->op_type(), c.op);
        EXPECT_EQ(request->device(), c.device);
        // Device 0 is left out of the message.
        EXPECT_EQ(static_cast<const flatbuffers::Table*>(static_cast<const void*>(request))
                          ->GetOptionalFieldOffset(qz::Request::VT_DEVICE) != 0,
                  c.device != 0);
        // The op type was compared above without stopping the test. With a wrong op the typed
        // accessor used in the check returns null.
        if (c.check)
            c.check(request);
    }
}

// A refusal is an id of 0 together with no message. Most cases break one required argument, either
// null or empty, and keep the others usable, so the refusal comes from that one.
TEST_F(Encoders, RefusedArgumentsSendNothing) {
    const std::vector<std::pair<const char*, std::function<uint64_t()>>> refusals = {
        {"property without id", [] { return tambriSetCameraProperty(1, "", "x"); }},
        {"property with a null value", [] { return tambriSetCameraProperty(1, "iso", nullptr); }},
        {"inject without a path", [] { return tambriInjectPhoto(1, ""); }},
        {"delete without a uuid", [] { return tambriDeletePhoto(nullptr); }},
        {"rating of no photo", [] { return tambriSetRating("", 3); }},
        {"culling of no photo", [] { return tambriSetPhotoCulled(nullptr, true); }},
        {"display of no photo", [] { return tambriRequestDisplay("", 10); }},
        {"holders of no photo", [] { return tambriCheckHolders(""); }},
        {"a null tag", [] { return tambriAddPhotoTag("u1", nullptr); }},
        {"a tag on no photo", [] { return tambriRemovePhotoTag("", "red"); }},
        {"a scan of nothing", [] { return tambriScanFiles(nullptr, true); }},
        {"an import of nothing", [] { return tambriImportFiles("", nullptr, 0, false, nullptr, false); }},
        {"thumbnails of nothing", [] { return tambriRequestFileThumbnails("", nullptr, 0); }},
        {"stop nothing", [] { return tambriStopFileImport(""); }},
        {"forget nothing", [] { return tambriForgetFileSource(nullptr); }},
    };
    // The list is not cleared between cases, so one encoder that wrongly sends also makes the
    // cases after it fail; the first trace is the one to look at.
    for (const auto& [name, encode] : refusals) {
        SCOPED_TRACE(name);
        EXPECT_EQ(encode(), 0u);
        EXPECT_TRUE(sent.empty());
    }
}

TEST_F(Encoders, CommandsClampAndDeleteInOrder) {
    // The command takes a wider number than the message holds and clamps it to a byte: -3 becomes
    // 0 and 300 becomes 255. Cut to its low byte instead, 300 would arrive as 44. The bound is
    // that of the field, not the highest rating the core accepts.
    Commands::setRating("u1", -3);
    Commands::setRating("u1", 300);
    ASSERT_EQ(sent.size(), 2u);
    // The 0 was left out of the message as the default and is read back through the accessor.
    EXPECT_EQ(flatbuffers::GetRoot<qz::Request>(sent[0].data())->op_as_SetRating()->rating(), 0);
    EXPECT_EQ(flatbuffers::GetRoot<qz::Request>(sent[1].data())->op_as_SetRating()->rating(), 255);

    sent.clear();
    // Each step sends its request only when called, and answers its id.
    const auto steps = Commands::deleteWithFiles("u1");
    // Making the steps must not send anything yet; a caller decides when each one runs.
    EXPECT_TRUE(sent.empty());
    std::vector<qz::RequestOp> ops;
    for (const auto& step : steps) {
        EXPECT_NE(step(), 0u);
        // The newest message is the one this step sent, so the ops are gathered in the order of
        // the calls.
        ops.push_back(flatbuffers::GetRoot<qz::Request>(sent.back().data())->op_type());
    }
    // The order is part of the contract: both requests about files go out before the one that
    // deletes the photo itself.
    EXPECT_EQ(ops, (std::vector<qz::RequestOp>{qz::RequestOp::DeletePhotoFiles, qz::RequestOp::DeletePhotoFilesEverywhere,
                                               qz::RequestOp::DeletePhoto}));
    sent.clear();
    // With an empty uuid any step that is called is refused by its encoder, answering 0, and
    // nothing goes out.
    for (const auto& step : Commands::deleteWithFiles(""))
        EXPECT_EQ(step(), 0u);
    EXPECT_TRUE(sent.empty());

    EXPECT_EQ(Commands::openSession("Shoot", {}), 1u);
    EXPECT_TRUE(flatbuffers::GetRoot<qz::Request>(sent[0].data())->op_as_OpenSession()->tags()->size() == 0);
    sent.clear();
    const std::vector<std::string> keys = {"a.jpg", "b.jpg"};
    EXPECT_EQ(Commands::importFiles("/src", keys, true, "", false), 1u);
    // The command passes the strings on as an array of C strings; comparing with the original list
    // shows that none was lost or reordered.
    EXPECT_EQ(texts(flatbuffers::GetRoot<qz::Request>(sent[0].data())->op_as_ImportFiles()->keys()), keys);
    EXPECT_EQ(Commands::importFiles("", keys, true, "", false), 0u);  // the copies are freed all the same
    // The ids show what was sent since the last clear: the first import got 1, the refused one
    // added no message, so this import gets 2.
    EXPECT_EQ(Commands::importCardObjects(4, {1, 2}, false, "s"), 2u);
}

// Runs without the fixture, so the calls go through the usual sender. The arguments are valid, so
// the 0 comes from the core not being open and not from a refusal. It therefore needs every
// earlier test in the same program to have closed its core.
TEST(EncodersToTheCore, AClosedCoreTakesNothing) {
    EXPECT_EQ(tambriCapture(1), 0u);
    EXPECT_EQ(tambriSetRating("u1", 3), 0u);
    EXPECT_EQ(tambriClearTransferHistory(), 0u);
    EXPECT_EQ(Commands::openSession("x", {"t"}), 0u);
}

}  // namespace
}  // namespace tambri
