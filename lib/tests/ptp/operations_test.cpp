// The standard and MTP operations against a scripted camera: parameters on the wire, the outcome
// convention, data phases in and out, and the composite reads (unsigned property, storage walk).
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "ptp/qzptp_mtp_operations.h"
#include "ptp/qzptp_operations.h"
#include "ptp/qzptp_storage_walk.h"
#include "support/ptp_wire.h"
#include "support/scripted_executor.h"
#include "support/scripted_session.h"

namespace qz {
namespace {

using test::ScriptedStep;
using Params = std::vector<uint32_t>;
using Payload = std::vector<uint8_t>;

// The response code of an accepted transaction as a script step gives it. The operations return
// something different: the response code with 0x10000 added, so 0x2019 comes back as 0x12019, and
// 0 is left for a transaction that was never sent.
constexpr uint16_t OK = 0x2001;

// Fixture for operations that run in an already open session. The camera's record begins with that
// open, so both helpers leave it out and index 0 is the first transaction of the test itself.
class PtpOperations : public test::ScriptedSessionTest {
protected:
    // What the camera received after the open.
    const test::SentTransaction& sent(size_t index) const { return camera.sent().at(index + 1); }
    // Relies on the open being on record: with an empty record the unsigned subtraction would wrap
    // to a huge count.
    size_t sentCount() const { return camera.sent().size() - 1; }
};

// One row for a command without a data phase: the call to make, and the operation code and
// parameters it must put on the wire.
struct CommandCase {
    const char* name;
    // Called twice per row, once against a refusal and once against OK, so it must not carry state
    // from one call to the next.
    std::function<uint32_t(PtpSession&)> run;
    uint16_t code;
    Params params;
};

TEST_F(PtpOperations, CommandsSendTheirCodeAndParametersAndReturnTheOutcome) {
    // Each row uses argument values that differ from one another wherever the command takes
    // several, so swapped parameters show up. MoveObject(7, 0x10001, 9), for example, must send
    // exactly {7, 0x10001, 9}.
    const std::vector<CommandCase> cases = {
        {"DeleteObject", [](PtpSession& s) { return ptpDeleteObject(s, 7, 0x3801); }, 0x100B, {7, 0x3801}},
        {"InitiateCapture", [](PtpSession& s) { return ptpInitiateCapture(s, 0x10001, 0xFFFF); }, 0x100E,
         {0x10001, 0xFFFF}},
        {"FormatStore", [](PtpSession& s) { return ptpFormatStore(s, 0x10001, 2); }, 0x100F, {0x10001, 2}},
        {"ResetDevice", [](PtpSession& s) { return ptpResetDevice(s); }, 0x1010, {}},
        {"SelfTest", [](PtpSession& s) { return ptpSelfTest(s, 3); }, 0x1011, {3}},
        {"SetObjectProtection", [](PtpSession& s) { return ptpSetObjectProtection(s, 7, 1); }, 0x1012, {7, 1}},
        {"PowerDown", [](PtpSession& s) { return ptpPowerDown(s); }, 0x1013, {}},
        {"ResetDevicePropValue", [](PtpSession& s) { return ptpResetDevicePropValue(s, 0x5005); }, 0x1017, {0x5005}},
        {"TerminateOpenCapture", [](PtpSession& s) { return ptpTerminateOpenCapture(s, 42); }, 0x1018, {42}},
        {"MoveObject", [](PtpSession& s) { return ptpMoveObject(s, 7, 0x10001, 9); }, 0x1019, {7, 0x10001, 9}},
        {"InitiateOpenCapture", [](PtpSession& s) { return ptpInitiateOpenCapture(s, 0, 0x3801); }, 0x101C,
         {0, 0x3801}},
        {"Skip", [](PtpSession& s) { return ptpSkip(s, 5); }, 0x9820, {5}},
    };
    for (const CommandCase& c : cases) {
        // Steps are answered in the order they are appended, so the refusal belongs to the first
        // run and OK to the second. Both expect the same code and parameters.
        camera.append({{c.code, c.params, 0x2019}, {c.code, c.params, OK}});
        // The refusal is not flattened to a plain failure: the camera's 0x2019 stays readable in
        // the low 16 bits of the outcome.
        EXPECT_EQ(c.run(session), 0x12019u) << c.name;
        EXPECT_EQ(c.run(session), PTP_OUTCOME_OK) << c.name;
        // back() is the second, accepted run. Neither direction may be declared, since a command
        // that announced a data phase would leave the two sides expecting different things.
        EXPECT_FALSE(camera.sent().back().dataIn) << c.name;
        EXPECT_FALSE(camera.sent().back().dataOut) << c.name;
    }
}

TEST_F(PtpOperations, GetObjectHandsTheWholePayloadToTheCallbackOnlyOnOk) {
    const Payload jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    // Four replies in call order: a refusal, OK without data, OK with the picture, and the same
    // picture for the thumbnail request, which has its own operation code, 0x100A.
    camera.append({{0x1009, Params{7}, 0x2009},
                   {0x1009, Params{7}, OK},
                   {0x1009, Params{7}, OK, {}, jpeg},
                   {0x100A, Params{7}, OK, {}, jpeg}});
    int calls = 0;
    Payload received;
    // Counts the calls as well as keeping the bytes, because a payload delivered in pieces or an
    // extra empty call would not always show in the bytes alone.
    const PtpDataCallback keep = [&](std::span<const uint8_t> bytes) {
        ++calls;
        received.assign(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(ptpGetObject(session, 7, keep), 0x12009u);
    EXPECT_EQ(ptpGetObject(session, 7, keep), PTP_OUTCOME_OK);  // OK without data
    // Checked after both the refusal and the OK without data: the outcome alone does not tell a
    // caller whether bytes arrived, since the second call returned PTP_OUTCOME_OK and still left
    // the callback alone.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(ptpGetObject(session, 7, keep), PTP_OUTCOME_OK);
    EXPECT_EQ(received, jpeg);
    EXPECT_EQ(ptpGetThumb(session, 7, keep), PTP_OUTCOME_OK);
    // One call for the object and one for the thumbnail, so each payload came in a single piece.
    EXPECT_EQ(calls, 2);
    // The direction is declared in the request, before the answer is known, so even the refused
    // first transaction has it set.
    EXPECT_TRUE(sent(0).dataIn);
}

TEST_F(PtpOperations, PartialObjectIsCutToTheCountTheCameraReports) {
    // The response parameter is the count the camera claims, and the smaller of claim and payload
    // wins: 1000 claimed with 4096 bytes gives 1000, 1000 claimed with 500 bytes gives 500.
    // Without a claim, all 100 bytes are handed over.
    camera.append({{0x101B, Params{7, 0, 1048576}, OK, {1000}, Payload(4096, 1)},
                   {0x101B, Params{7, 0, 1048576}, OK, {1000}, Payload(500, 1)},
                   {0x101B, Params{7, 4096, 100}, OK, {}, Payload(100, 1)}});
    size_t received = 0;
    // Keeps just the size of the latest call. The three expected sizes differ, so a call that
    // never came would leave the previous size behind and fail the next check.
    const PtpDataCallback count = [&](std::span<const uint8_t> bytes) { received = bytes.size(); };
    EXPECT_EQ(ptpGetPartialObject(session, 7, 0, 1048576, count), PTP_OUTCOME_OK);
    EXPECT_EQ(received, 1000u);
    EXPECT_EQ(ptpGetPartialObject(session, 7, 0, 1048576, count), PTP_OUTCOME_OK);
    EXPECT_EQ(received, 500u);
    EXPECT_EQ(ptpGetPartialObject(session, 7, 4096, 100, count), PTP_OUTCOME_OK);
    EXPECT_EQ(received, 100u);
}

TEST_F(PtpOperations, ListReadsAreEmptyOnAnyFailure) {
    // A list on the wire is a 32-bit count followed by its elements: here two, then the two ids.
    const Payload ids = test::WireBytes().u32(2).u32(0x10001).u32(0x20001);
    // Announces three elements but carries one. The reader must drop the whole list rather than
    // return the one id it could read.
    const Payload truncated = test::WireBytes().u32(3).u32(0x10001);
    // Failures come in three kinds: a refusal, a dataset that breaks off, and a step with no
    // response code at all. Each is followed later by a good answer to the same request, showing
    // that a failed read does not spoil the next one.
    camera.append({{0x1004, Params{}, 0x2019},
                   {0x1004, Params{}, OK, {}, truncated},
                   {0x1004, Params{}, OK, {}, ids},
                   {0x9801, Params{0x3801}, OK, {}, test::WireBytes().u32(1).u16(0xDC01)},
                   {0x9810, Params{7}, std::nullopt},
                   {0x9810, Params{7}, OK, {}, ids}});
    EXPECT_TRUE(ptpGetStorageIds(session).empty());
    EXPECT_TRUE(ptpGetStorageIds(session).empty());
    EXPECT_EQ(ptpGetStorageIds(session), (std::vector<uint32_t>{0x10001, 0x20001}));
    // Property codes are 16 bits wide, while the count before them is still 32 bits.
    EXPECT_EQ(ptpGetObjectPropsSupported(session, 0x3801), (std::vector<uint16_t>{0xDC01}));
    EXPECT_TRUE(ptpGetObjectReferences(session, 7).empty());
    EXPECT_EQ(ptpGetObjectReferences(session, 7), (std::vector<uint32_t>{0x10001, 0x20001}));
}

TEST_F(PtpOperations, ObjectHandlesHaveAValueWheneverOkCameWithData) {
    // The second reply claims nine handles and carries none. Unlike the storage ids above, such a
    // list yields a value, an empty vector; no value is left for the case where OK brought no
    // data.
    camera.append({{0x1007, Params{0x10001, 0, 0xFFFFFFFF}, OK},
                   {0x1007, Params{0x10001, 0, 0xFFFFFFFF}, OK, {}, test::WireBytes().u32(9)},
                   {0x1007, Params{0x10001, 0x3801, 5}, OK, {}, test::WireBytes().u32(1).u32(77)}});
    // A caller can therefore tell "nothing was answered" from "no handles", which the plain
    // vectors of the other list reads cannot express.
    EXPECT_FALSE(ptpGetObjectHandles(session, 0x10001, 0, 0xFFFFFFFF));
    EXPECT_EQ(ptpGetObjectHandles(session, 0x10001, 0, 0xFFFFFFFF), std::vector<uint32_t>{});
    EXPECT_EQ(ptpGetObjectHandles(session, 0x10001, 0x3801, 5), std::vector<uint32_t>{77});
}

TEST_F(PtpOperations, ResponseParametersAreResultsOnlyWithOkAndEnoughOfThem) {
    // The second reply pairs a refusal with the very number the third returns as valid, so a
    // reader that looked at the parameter without checking the code would be caught.
    camera.append({{0x1006, Params{1, 0, 2}, OK},
                   {0x1006, Params{1, 0, 2}, 0x2019, {12}},
                   {0x1006, Params{1, 0, 2}, OK, {12}},
                   {0x101A, Params{7, 1, 2}, OK, {99}}});
    EXPECT_FALSE(ptpGetNumObjects(session, 1, 0, 2));
    EXPECT_FALSE(ptpGetNumObjects(session, 1, 0, 2));
    // The count travels in the first response parameter rather than in a data phase; the handle of
    // a copied object is read the same way.
    EXPECT_EQ(ptpGetNumObjects(session, 1, 0, 2), 12u);
    EXPECT_EQ(ptpCopyObject(session, 7, 1, 2), 99u);
}

TEST_F(PtpOperations, SendObjectInfoSendsTheDatasetAndReturnsTheNewHandle) {
    PtpObjectInfo info;
    info.objectFormat = 0x3801;
    info.filename = "NEW.JPG";
    // The expected bytes come from the library's own serialiser, so this test proves that the
    // dataset is sent unchanged, not that its layout is right.
    const Payload dataset = test::written([&](PtpBuffer::Writer& w) { ptpSerialiseObjectInfo(info, w); });
    // The new handle is the third response parameter, after storage and parent. The first reply
    // stops after two, so the call has no value although the camera said OK.
    camera.append({{0x100C, Params{0x10001, 0xFFFFFFFF}, OK, {0x10001, 0xFFFFFFFF}},
                   {0x100C, Params{0x10001, 0xFFFFFFFF}, OK, {0x10001, 0xFFFFFFFF, 42}},
                   {0x100D, Params{}, OK},
                   {0x100D, Params{}, OK}});
    EXPECT_FALSE(ptpSendObjectInfo(session, 0x10001, 0xFFFFFFFF, info));
    EXPECT_EQ(ptpSendObjectInfo(session, 0x10001, 0xFFFFFFFF, info), 42u);
    // Index 1 is the second SendObjectInfo; the attempt with the short reply is index 0.
    EXPECT_EQ(sent(1).dataOut, dataset);
    const Payload bytes = {1, 2, 3};
    EXPECT_EQ(ptpSendObject(session, bytes), PTP_OUTCOME_OK);
    EXPECT_EQ(sent(2).dataOut, bytes);
    EXPECT_EQ(ptpSendObject(session, {}), PTP_OUTCOME_OK);
    // An empty object still has a data phase of zero bytes. Comparing with an empty payload is
    // stricter than looking for missing bytes, because dataOut without a value would mean no data
    // phase at all.
    EXPECT_EQ(sent(3).dataOut, Payload{});
}

TEST_F(PtpOperations, PropertyValuesAreParsedWithTheCallersDataType) {
    // Values carry no type on the wire, so the reader depends on the one passed in. Bytes 02 80
    // read as little-endian UINT16 give 0x8002; the single byte 02 is too short for that type and
    // gives no value.
    camera.append({{0x1015, Params{0x5005}, OK, {}, Payload{0x02, 0x80}},
                   {0x1015, Params{0x5005}, OK, {}, Payload{0x02}},
                   {0x9803, Params{7, 0xDC07}, OK, {}, test::WireBytes().str(u"A.JPG")},
                   {0x1016, Params{0xD101}, OK}});
    // Unsigned values are held as uint64_t whatever their wire width, with the data type kept
    // beside them; the comparison covers both.
    EXPECT_EQ(ptpGetDevicePropValue(session, 0x5005, PtpDataType::UINT16),
              (PtpValue{uint64_t{0x8002}, PtpDataType::UINT16}));
    EXPECT_FALSE(ptpGetDevicePropValue(session, 0x5005, PtpDataType::UINT16));
    EXPECT_EQ(ptpGetObjectPropValue(session, 7, 0xDC07, PtpDataType::STR),
              (PtpValue{String("A.JPG"), PtpDataType::STR}));
    const Payload raw = {9, 9, 9};
    // This overload takes bytes instead of a typed value and sends them as they are, with no type
    // to check them against.
    EXPECT_EQ(ptpSetDevicePropValue(session, 0xD101, raw), PTP_OUTCOME_OK);
    EXPECT_EQ(sent(3).dataOut, raw);
}

TEST_F(PtpOperations, ValuesAndListsThatDoNotFitTheirTypeAreNeverSent) {
    // Holds text but is labelled UINT16, so there is no way to write it in the type it claims.
    const PtpValue textAsUint16{String("text"), PtpDataType::UINT16};
    // 0 cannot be confused with an answer from the camera, whose outcomes carry the 0x10000 bit.
    EXPECT_EQ(ptpSetDevicePropValue(session, 0x5005, textAsUint16), 0u);
    EXPECT_EQ(ptpSetObjectPropValue(session, 7, 0xDC07, textAsUint16), 0u);
    PtpObjectPropList list;
    // The element itself says STR and the value inside says UINT16: one such element is enough to
    // hold back the entire list.
    list.elements.push_back({7, 0xDC07, PtpDataType::STR, textAsUint16});
    EXPECT_EQ(ptpSetObjectPropList(session, list), 0u);
    EXPECT_FALSE(ptpSendObjectPropList(session, 1, 2, 0x3801, 10, list));
    // No steps were scripted, and nothing beyond the open was recorded: the check happens before
    // the transaction starts, so no data phase is left half done.
    EXPECT_EQ(sentCount(), 0u);
}

TEST_F(PtpOperations, ObjectPropListsTravelBothWays) {
    PtpObjectPropList list;
    list.elements.push_back({0, 0xDC07, PtpDataType::STR, {String("NEW.JPG"), PtpDataType::STR}});
    // Used in both directions: as the bytes expected from the two sends and as the camera's answer
    // to the read, which must parse back to an equal list.
    const Payload dataset = test::written([&](PtpBuffer::Writer& w) { ptpSerialiseObjectPropList(list, w); });
    camera.append({{0x9808, Params{0x10001, 0xFFFFFFFF, 0x3801, 1, 2}, OK, {0x10001, 0xFFFFFFFF, 43}},
                   {0x9806, Params{}, OK},
                   {0x9805, Params{7, 0, 0xDC07, 0, 0}, OK, {}, dataset},
                   {0x9804, Params{7, 0xDC07}, OK},
                   {0x9811, Params{7}, OK}});
    // The 64-bit object size is split over two 32-bit parameters, high half first: 2^32 + 2 is
    // sent as 1, 2. The new handle is again the third response parameter.
    EXPECT_EQ(ptpSendObjectPropList(session, 0x10001, 0xFFFFFFFF, 0x3801, (uint64_t{1} << 32) + 2, list), 43u);
    EXPECT_EQ(sent(0).dataOut, dataset);
    EXPECT_EQ(ptpSetObjectPropList(session, list), PTP_OUTCOME_OK);
    EXPECT_EQ(sent(1).dataOut, dataset);
    // The five arguments go out in the order given; the script expects {7, 0, 0xDC07, 0, 0}.
    EXPECT_EQ(ptpGetObjectPropList(session, 7, 0, 0xDC07, 0, 0), list);
    EXPECT_EQ(ptpSetObjectPropValue(session, 7, 0xDC07, PtpValue{String("B.JPG"), PtpDataType::STR}),
              PTP_OUTCOME_OK);
    // Just the bare value is in the data phase; object handle and property code travel as
    // parameters.
    EXPECT_EQ(sent(3).dataOut, Payload(test::WireBytes().str(u"B.JPG")));
    const uint32_t references[] = {8, 9};
    EXPECT_EQ(ptpSetObjectReferences(session, 7, references), PTP_OUTCOME_OK);
    // References are written like the lists that are read: the count, 2, then the handles 8 and 9.
    EXPECT_EQ(sent(4).dataOut, Payload(test::WireBytes().u32(2).u32(8).u32(9)));
}

TEST_F(PtpOperations, DescriptionsAndInfoDatasetsParseOnlyWhenWhole) {
    // No form is attached: the form flag is 0 and the form holds std::monostate, and the parsed
    // result has to reproduce both to compare equal.
    PtpDevicePropDesc desc{0x5001, PtpDataType::UINT8, 0, {uint64_t{100}, PtpDataType::UINT8},
                           {uint64_t{80}, PtpDataType::UINT8}, 0, std::monostate{}};
    const Payload descBytes = test::written([&](PtpBuffer::Writer& w) { test::writeDevicePropDesc(desc, w); });
    PtpObjectPropDesc objectDesc{0xDC04, PtpDataType::UINT64, 0, {uint64_t{0}, PtpDataType::UINT64}, 0, 0,
                                 std::monostate{}};
    const Payload objectDescBytes =
        test::written([&](PtpBuffer::Writer& w) { test::writeObjectPropDesc(objectDesc, w); });
    PtpStorageInfo storage;
    storage.description = "SD";
    const Payload storageBytes = test::written([&](PtpBuffer::Writer& w) { test::writeStorageInfo(storage, w); });
    // The second description lacks just its last byte, the smallest possible damage, and must give
    // no value instead of a partly filled description.
    camera.append({{0x1014, Params{0x5001}, OK, {}, descBytes},
                   {0x1014, Params{0x5001}, OK, {}, Payload(descBytes.begin(), descBytes.end() - 1)},
                   {0x9802, Params{0xDC04, 0x3801}, OK, {}, objectDescBytes},
                   {0x1005, Params{0x10001}, OK, {}, storageBytes},
                   {0x1005, Params{0x10001}, 0x2013, {}, storageBytes},
                   {0x1008, Params{7}, OK, {}, Payload{1, 2, 3}}});
    EXPECT_EQ(ptpGetDevicePropDesc(session, 0x5001), desc);
    EXPECT_FALSE(ptpGetDevicePropDesc(session, 0x5001));
    EXPECT_EQ(ptpGetObjectPropDesc(session, 0xDC04, 0x3801), objectDesc);
    EXPECT_EQ(ptpGetStorageInfo(session, 0x10001), storage);
    EXPECT_FALSE(ptpGetStorageInfo(session, 0x10001));  // not OK, though data came
    // OK came with data, but three bytes cannot hold the dataset.
    EXPECT_FALSE(ptpGetObjectInfo(session, 7));
}

// ---- unsigned property reads

Payload propDesc(uint16_t code, uint16_t dataType, const PtpValue& value) {
    // Builds a description whose two value fields hold the same value, with no form. The data type
    // is passed separately and should match the one inside the value.
    return test::written([&](PtpBuffer::Writer& w) {
        test::writeDevicePropDesc({code, dataType, 0, value, value, 0, std::monostate{}}, w);
    });
}

TEST_F(PtpOperations, UnsignedPropertyReadsNeedAListedUnsignedProperty) {
    PtpDeviceInfo info;
    // The device info decides what may be asked. 0xD1AC is left out on purpose, so asking for it
    // must end without a transaction.
    info.deviceProperties = {0xD310, 0xD311};
    const PtpValue count{uint64_t{12345}, PtpDataType::UINT32};
    const PtpValue signedOne{int64_t{-3}, PtpDataType::INT16};
    // A read takes two transactions: the description (0x1014), which supplies the data type, then
    // the value (0x1015), parsed with it. The last step refuses a description, and no value step
    // follows it.
    camera.append({{0x1014, Params{0xD310}, OK, {}, propDesc(0xD310, PtpDataType::UINT32, count)},
                   {0x1015, Params{0xD310}, OK, {}, test::WireBytes().u32(12345)},
                   {0x1014, Params{0xD311}, OK, {}, propDesc(0xD311, PtpDataType::INT16, signedOne)},
                   {0x1015, Params{0xD311}, OK, {}, test::WireBytes().u16(0xFFFD)},
                   {0x1014, Params{0xD310}, 0x200A}});
    EXPECT_FALSE(ptpReadUnsignedProperty(session, info, 0xD1AC));  // not listed: nothing sent
    EXPECT_EQ(sentCount(), 0u);
    EXPECT_EQ(ptpReadUnsignedProperty(session, info, 0xD310), 12345u);
    EXPECT_FALSE(ptpReadUnsignedProperty(session, info, 0xD311));
    // Two transactions for each property. The signed one is read to the end as well, -3 arriving
    // as 0xFFFD, and is dropped at that point instead of being returned as a large unsigned
    // number.
    EXPECT_EQ(sentCount(), 4u);
    EXPECT_FALSE(ptpReadUnsignedProperty(session, info, 0xD310));
}

// ---- storage walk

// A scripted camera's storage: folders and files by handle, answered in whatever order the walk asks.
class StorageCamera : public PtpExecutor {
public:
    // One entry of the tree. The parent is a handle, or 0xFFFFFFFF for an object at the top of the
    // storage.
    struct Object {
        uint32_t parent;
        bool folder;
        bool readable = true;
    };
    // An ordered map, so children are listed by ascending handle; the visiting orders expected
    // below depend on that.
    std::map<uint32_t, Object> objects;
    std::map<uint32_t, std::vector<uint32_t>> extraChildren;  // listed under a parent besides its own
    int transactions = 0;

    // Answers handle lists and object infos from the maps and every other operation with a bare
    // OK. The response points into m_data, which the next call overwrites, so the walk has to
    // finish with one answer before it asks for another.
    std::optional<PtpResponse> execute(uint32_t, const PtpTransaction& t) override {
        ++transactions;
        PtpResponse response;
        response.code = OK;
        // Drops the previous answer's bytes; otherwise the new dataset would be written behind
        // them.
        m_data.reset();
        PtpBuffer::Writer writer(m_data);
        // The third parameter names the parent whose children are wanted. Storage and format, the
        // first two, are ignored here.
        if (t.code == PtpOperation::GET_OBJECT_HANDLES) {
            std::vector<uint32_t> children;
            for (const auto& [handle, object] : objects)
                if (object.parent == t.params[2])
                    children.push_back(handle);
            // Extras come after the folder's own children. Indexing creates an empty list for a
            // parent that has none.
            for (uint32_t extra : extraChildren[t.params[2]])
                children.push_back(extra);
            writer.writeArrayUint32(children);
            response.data = &m_data;
        } else if (t.code == PtpOperation::GET_OBJECT_INFO) {
            // at() throws for a handle that is not in the map, so a walk that invents a handle
            // fails the test loudly.
            const Object& object = objects.at(t.params[0]);
            if (!object.readable)
                return response;  // OK without a dataset: skipped
            PtpObjectInfo info;
            info.objectFormat = object.folder ? 0x3001 : 0x3801;
            info.parentObject = object.parent;
            ptpSerialiseObjectInfo(info, writer);
            response.data = &m_data;
        }
        return response;
    }
    std::optional<PtpContainer> pollEvent(std::chrono::steady_clock::time_point) override { return std::nullopt; }
    const PtpExecutorTraits& traits() const override { return m_traits; }

private:
    PtpExecutorTraits m_traits{true};
    PtpBuffer m_data;
};

// Runs a full walk and returns the handles in visiting order. The session ends with this function
// while the camera belongs to the caller, who can still look at its transaction count.
std::vector<uint32_t> walkedHandles(StorageCamera& camera) {
    PtpSession session(camera);
    session.openSession();
    std::vector<uint32_t> handles;
    ptpWalkStorage(session, 0x10001, [&](const PtpStorageWalkStep& step) { handles.push_back(step.handle); });
    return handles;
}

TEST(PtpStorageWalk, VisitsDepthFirstWithFoldersBeforeTheirContents) {
    StorageCamera camera;
    // Fields are parent, folder, readable. Folder 1 holds 2, 3 and 6, and folder 3 holds 4, so the
    // walk goes 1, 2, down into 3 for 4, and then back to the top for 5.
    camera.objects = {{1, {0xFFFFFFFF, true}}, {2, {1, false}}, {3, {1, true}}, {4, {3, false}},
                      {5, {0xFFFFFFFF, false}}, {6, {1, false, false}}, {7, {0xFFFFFFFF, true, false}},
                      {8, {7, false}}};
    // 6 and 7 cannot be read: neither is visited, and 7's content is never listed.
    EXPECT_EQ(walkedHandles(camera), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST(PtpStorageWalk, StopsBelowNineLevels) {
    StorageCamera camera;
    uint32_t parent = 0xFFFFFFFF;
    // Builds one chain in which handle n sits at level n, so the handles visited show directly how
    // deep the walk went: 9 is reported, 10 to 12 are not.
    for (uint32_t handle = 1; handle <= 12; ++handle) {
        camera.objects[handle] = {parent, true};
        parent = handle;
    }
    EXPECT_EQ(walkedHandles(camera), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(PtpStorageWalk, FoldersThatListEachOtherAreVisitedOnce) {
    StorageCamera camera;
    camera.objects = {{1, {0xFFFFFFFF, true}}, {2, {1, true}}, {3, {2, false}}};
    camera.extraChildren[2] = {1, 2};  // a folder listing its parent and itself
    // Folder 2 lists 3, then 1 and 2 again. A walk that did not remember its handles would go down
    // into 1 once more and repeat the round until the depth limit.
    EXPECT_EQ(walkedHandles(camera), (std::vector<uint32_t>{1, 2, 3}));
    // Guards the cost as well as the result: rereading known folders without reporting them would
    // leave the handles right but drive this count up.
    EXPECT_LT(camera.transactions, 10);
}

}  // namespace
}  // namespace qz
