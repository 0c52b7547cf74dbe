// The profile file rules on small TOML texts: codes from integers, whole floats and booleans (the
// file refused without one), numbers cut to their width, flags and texts with their defaults,
// wrong types counting as absent, and the texts of one load shared through the pool.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "ptp/qzptp_profile_loader.h"

namespace qz {
namespace {

using Check = std::function<void(const PtpProfileLayer&)>;

// One rule of the loader: a small text and what the layer made from it must look like. The name
// labels failures.
struct LoaderCase {
    const char* name;
    const char* text;
    Check check;  // null: the file is refused
};

// The pool ends with this function while the layer is returned and its texts are read afterwards,
// so a layer's texts must stay valid without the pool they were loaded through.
std::optional<PtpProfileLayer> load(std::string_view text) {
    PtpTextPool pool;
    return ptpLoadProfileLayer(text, pool);
}

// The size is asserted first because indexing an empty vector would be undefined. The assertion
// leaves only this helper, and the caller carries on.
void expectOperationCode(const PtpProfileLayer& layer, uint16_t code) {
    ASSERT_EQ(layer.operations.size(), 1u);
    EXPECT_EQ(layer.operations[0].code, code);
}

// Returns a reference into the layer, valid as long as the layer is. The static empty value gives
// the failure path something to refer to; ASSERT macros cannot be used here, as they need a
// function returning void.
const PtpProfilePropertyValue& onlyValue(const PtpProfileLayer& layer) {
    static const PtpProfilePropertyValue none;
    if (layer.properties.size() != 1 || layer.properties[0].values.size() != 1) {
        ADD_FAILURE() << "expected one property with one value";
        return none;
    }
    return layer.properties[0].values[0];
}

// Copies into standard strings so that whole lists can be compared in a single expectation with
// readable failure output.
std::vector<std::string> texts(const std::vector<String>& strings) {
    std::vector<std::string> result;
    for (const String& text : strings)
        result.push_back(text.str());
    return result;
}

const std::vector<LoaderCase>& loaderCases() {
    // Built once and shared by reference. Numbers are cut to the width of their field: code 65537
    // is 0x10001 and keeps 1, code -1 keeps 0xFFFF, and command parameter 300 keeps 300 - 256 =
    // 44. A fraction, infinity or text has no such reading, so a code given that way refuses the
    // file.
    static const std::vector<LoaderCase> cases = {
        // Codes.
        {"hex code", "[[operation]]\ncode = 0x1001", [](auto& l) { expectOperationCode(l, 0x1001); }},
        {"decimal code", "[[operation]]\ncode = 4097", [](auto& l) { expectOperationCode(l, 0x1001); }},
        {"whole float code", "[[operation]]\ncode = 4097.0", [](auto& l) { expectOperationCode(l, 0x1001); }},
        {"boolean code", "[[operation]]\ncode = true", [](auto& l) { expectOperationCode(l, 1); }},
        {"code cut to 16 bits", "[[operation]]\ncode = 65537", [](auto& l) { expectOperationCode(l, 1); }},
        {"negative code keeps its low bits", "[[operation]]\ncode = -1", [](auto& l) { expectOperationCode(l, 0xFFFF); }},
        {"fractional code", "[[operation]]\ncode = 4097.5", nullptr},
        {"infinite code", "[[operation]]\ncode = inf", nullptr},
        {"not-a-number code", "[[operation]]\ncode = nan", nullptr},
        {"text code", "[[operation]]\ncode = \"0x1001\"", nullptr},
        {"operation without code", "[[operation]]\nname = \"GetDeviceInfo\"", nullptr},
        {"property without code", "[[property]]\nname = \"FNumber\"", nullptr},
        {"event without code", "[[event]]\nname = \"ObjectAdded\"", nullptr},
        {"name entry without code, after good entries",
         "[[operation]]\ncode = 0x1001\n[[property]]\ncode = 0x5007\n[[response]]\nname = \"OK\"", nullptr},
        {"functional mode without code", "functionalMode = [{ name = \"Sleep\" }]", nullptr},
        {"not TOML", "name = ", nullptr},
        // Data phases.
        {"data phase in", "[[operation]]\ncode = 1\ndataPhase = \"in\"",
         [](auto& l) { EXPECT_EQ(l.operations.at(0).dataPhase, 1); }},
        {"data phase out", "[[operation]]\ncode = 1\ndataPhase = \"out\"",
         [](auto& l) { EXPECT_EQ(l.operations.at(0).dataPhase, 2); }},
        {"data phase none", "[[operation]]\ncode = 1\ndataPhase = \"none\"",
         [](auto& l) { EXPECT_EQ(l.operations.at(0).dataPhase, 0); }},
        {"data phase in capitals", "[[operation]]\ncode = 1\ndataPhase = \"IN\"", nullptr},
        {"data phase as a number counts as absent", "[[operation]]\ncode = 1\ndataPhase = 1",
         [](auto& l) { EXPECT_EQ(l.operations.at(0).dataPhase, 0); }},
        // Command parameters.
        {"two command parameters", "[[operation]]\ncode = 1\ncommandParams = [1, 3]",
         [](auto& l) { EXPECT_EQ(l.operations.at(0).commandParams, (std::array<uint8_t, 2>{1, 3})); }},
        {"one command parameter", "[[operation]]\ncode = 1\ncommandParams = [2]",
         [](auto& l) { EXPECT_EQ(l.operations.at(0).commandParams, (std::array<uint8_t, 2>{0, 0})); }},
        {"three command parameters", "[[operation]]\ncode = 1\ncommandParams = [1, 2, 3]",
         [](auto& l) { EXPECT_EQ(l.operations.at(0).commandParams, (std::array<uint8_t, 2>{0, 0})); }},
        {"command parameters cut to 8 bits, text as 0", "[[operation]]\ncode = 1\ncommandParams = [300, \"2\"]",
         [](auto& l) { EXPECT_EQ(l.operations.at(0).commandParams, (std::array<uint8_t, 2>{44, 0})); }},
        // Flags.
        {"requiresSession defaults to true", "[[operation]]\ncode = 1",
         [](auto& l) { EXPECT_TRUE(l.operations.at(0).requiresSession); }},
        {"requiresSession = 0", "[[operation]]\ncode = 1\nrequiresSession = 0",
         [](auto& l) { EXPECT_FALSE(l.operations.at(0).requiresSession); }},
        {"requiresSession as text keeps the default", "[[operation]]\ncode = 1\nrequiresSession = \"no\"",
         [](auto& l) { EXPECT_TRUE(l.operations.at(0).requiresSession); }},
        {"writable = 2", "[[property]]\ncode = 1\nwritable = 2", [](auto& l) { EXPECT_TRUE(l.properties.at(0).writable); }},
        {"writable as text keeps false", "[[property]]\ncode = 1\nwritable = \"yes\"",
         [](auto& l) { EXPECT_FALSE(l.properties.at(0).writable); }},
        // Property values.
        {"UINT16 value -1 wraps", "[[property]]\ncode = 1\ndataType = 0x0004\nvalues = [{ value = -1 }]",
         [](auto& l) {
             // A property value is not cut to its data type as a code is cut to 16 bits: -1
             // becomes all 64 bits set, not 0xFFFF, with UINT16 only as its label.
             EXPECT_EQ(onlyValue(l).value, (PtpValue{std::numeric_limits<uint64_t>::max(), PtpDataType::UINT16}));
         }},
        {"INT16 value -1 stays signed", "[[property]]\ncode = 1\ndataType = 0x0003\nvalues = [{ value = -1 }]",
         [](auto& l) { EXPECT_EQ(onlyValue(l).value, (PtpValue{int64_t{-1}, PtpDataType::INT16})); }},
        {"STR value", "[[property]]\ncode = 1\ndataType = 0xFFFF\nvalues = [{ value = \"RAW\", label = \"Raw\" }]",
         [](auto& l) {
             // Data type 0xFFFF makes the value a text. Every other type used in these cases
             // produces a number, signed or unsigned according to the type.
             EXPECT_EQ(onlyValue(l).value, (PtpValue{String("RAW"), PtpDataType::STR}));
             EXPECT_EQ(onlyValue(l).label, "Raw");
         }},
        {"STR value given as a number is empty text", "[[property]]\ncode = 1\ndataType = 0xFFFF\nvalues = [{ value = 5 }]",
         [](auto& l) { EXPECT_EQ(onlyValue(l).value, (PtpValue{String(), PtpDataType::STR})); }},
        {"number value given as text is 0", "[[property]]\ncode = 1\ndataType = 4\nvalues = [{ value = \"5\" }]",
         [](auto& l) { EXPECT_EQ(onlyValue(l).value, (PtpValue{uint64_t{0}, PtpDataType::UINT16})); }},
        {"whole float value", "[[property]]\ncode = 1\ndataType = 6\nvalues = [{ value = 560.0 }]",
         [](auto& l) { EXPECT_EQ(onlyValue(l).value, (PtpValue{uint64_t{560}, PtpDataType::UINT32})); }},
        {"float beyond 64 bits keeps its low 64 bits",
         "[[property]]\ncode = 1\ndataType = 8\nvalues = [{ value = 18446744073709555712.0 }]",  // 2^64 + 2^12
         [](auto& l) { EXPECT_EQ(onlyValue(l).value, (PtpValue{uint64_t{4096}, PtpDataType::UINT64})); }},
        {"negative whole float wraps", "[[property]]\ncode = 1\ndataType = 8\nvalues = [{ value = -2.0 }]",
         [](auto& l) { EXPECT_EQ(onlyValue(l).value, (PtpValue{~uint64_t{1}, PtpDataType::UINT64})); }},
        {"value before its data type still takes the property's type",
         "[[property]]\ncode = 1\nvalues = [{ value = 3 }]\ndataType = 0x0001",
         [](auto& l) { EXPECT_EQ(onlyValue(l).value, (PtpValue{int64_t{3}, PtpDataType::INT8})); }},
        {"value texts and the preferred flag",
         "[[property]]\ncode = 1\ndataType = 4\nvalues = [{ value = 2, label = \"L\", format = \"jpeg\", size = \"large\", "
         "storageMode = \"card\", compression = \"fine\", preferred = true }]",
         [](auto& l) {
             const PtpProfilePropertyValue& v = onlyValue(l);
             // The five texts all differ, so a key stored in the wrong field changes the list.
             EXPECT_EQ(texts({v.label, v.format, v.size, v.storageMode, v.compression}),
                       (std::vector<std::string>{"L", "jpeg", "large", "card", "fine"}));
             EXPECT_TRUE(v.preferred);
         }},
        // Match criteria and the root's other keys.
        {"match criteria", "[match]\nvendorExtensionId = 0x1_0000_000B\nvendorExtensionVersion = 0x1_0064\nmodels = [\"A*\", 5]",
         [](auto& l) {
             // Cut to 32 bits: 0x1_0000_000B loses its leading 1 and leaves 0x0B.
             EXPECT_EQ(l.vendorExtensionId, 0x0Bu);
             // The version is narrower, 16 bits, so 0x1_0064 leaves 0x64.
             EXPECT_EQ(l.vendorExtensionVersion, 0x64);
             // A number in a list of texts becomes an empty text and keeps its place, so the list
             // is as long as in the file.
             EXPECT_EQ(texts(l.models), (std::vector<std::string>{"A*", ""}));
         }},
        {"match as text is ignored", "match = \"Canon\"",
         [](auto& l) {
             // A wrong type here does not refuse the file; the layer loads with its criteria at
             // their defaults.
             EXPECT_EQ(l.vendorExtensionId, 0u);
             EXPECT_TRUE(l.models.empty());
         }},
        {"names, traits and sensor size",
         "name = \"eos\"\nextends = \"canon\"\ntraits = [\"a\", 1]\nsensorWidth = 6000.0\nsensorHeight = 4000",
         [](auto& l) {
             EXPECT_EQ(l.name, "eos");
             EXPECT_EQ(l.extends, "canon");
             // The same rule as for models: the 1 stays in the list as an empty text.
             EXPECT_EQ(texts(l.traits), (std::vector<std::string>{"a", ""}));
             // Written as 6000.0: a float is accepted wherever it has no fraction.
             EXPECT_EQ(l.sensorWidth, 6000u);
             EXPECT_EQ(l.sensorHeight, 4000u);
         }},
        {"wrong types count as absent", "name = 5\ntraits = \"a\"\nsensorWidth = \"6000\"\nsensorHeight = 4000.5\noperation = 7",
         [](auto& l) {
             // Each key has a type it cannot use, yet the load succeeds and every field keeps its
             // default.
             EXPECT_TRUE(l.name.empty());
             EXPECT_TRUE(l.traits.empty());
             EXPECT_EQ(l.sensorWidth, 0u);
             // 4000.5 is not whole and counts as absent here, whereas the same kind of number as a
             // code refuses the file.
             EXPECT_EQ(l.sensorHeight, 0u);
             // A bare number where a list of tables belongs gives no operations, not an error.
             EXPECT_TRUE(l.operations.empty());
         }},
        {"elements that are not tables are skipped", "operation = [1, { code = 2 }, \"x\", { code = 3 }]",
         [](auto& l) {
             // Two of the four elements are tables. The others are passed over without leaving an
             // empty entry, unlike wrong elements in a list of texts.
             ASSERT_EQ(l.operations.size(), 2u);
             // The second table moves up to index 1, so the order of the file is kept.
             EXPECT_EQ(l.operations[1].code, 3);
         }},
        {"event parameters", "event = [{ code = 0x4002, name = \"ObjectAdded\", params = [\"ObjectHandle\"] }]",
         [](auto& l) {
             // Within a lambda the assertion ends just that check, which is enough to protect the
             // index below.
             ASSERT_EQ(l.events.size(), 1u);
             EXPECT_EQ(texts(l.events[0].params), (std::vector<std::string>{"ObjectHandle"}));
         }},
        {"every name list", R"(
            response = [{ code = 1, name = "r" }]
            objectFormat = [{ code = 2, name = "o" }]
            objectProperty = [{ code = 3, name = "p" }]
            dataType = [{ code = 4, name = "d" }]
            formFlag = [{ code = 5, name = "f" }]
            associationType = [{ code = 6, name = "a" }]
            storageType = [{ code = 7, name = "s" }]
            filesystemType = [{ code = 8, name = "fs" }]
            accessCapability = [{ code = 9, name = "ac" }]
            protectionStatus = [{ code = 10, name = "ps" }]
            functionalMode = [{ code = 11, name = "fm" }]
            unknownKey = [{ name = "ignored" }])",
         [](auto& l) {
             // Ordered like the codes in the text above, which run from 1 to 11. A new list needs
             // the next code and the matching position here.
             const std::vector<const std::vector<PtpProfileName>*> lists = {
                 &l.responses, &l.objectFormats, &l.objectProperties, &l.dataTypes,
                 &l.formFlags, &l.associationTypes, &l.storageTypes, &l.filesystemTypes,
                 &l.accessCapabilities, &l.protectionStatuses, &l.functionalModes};
             for (size_t i = 0; i < lists.size(); ++i) {
                 ASSERT_EQ(lists[i]->size(), 1u) << "list " << i;
                 // List 0 must hold code 1, list 1 code 2 and so on, so two keys loaded into each
                 // other's lists are noticed even though each list still has one entry.
                 EXPECT_EQ(lists[i]->front().code, i + 1);
             }
             // The text's last entry, unknownKey, has no code. The file loads all the same, so the
             // rule that a code is required applies only to keys the loader knows.
             EXPECT_EQ(l.functionalModes[0].name, "fm");
         }},
        {"an empty file is a layer without name or criteria", "",
         [](auto& l) {
             // Empty text is valid TOML, so this is a successful load with defaults and must not
             // be mistaken for a refusal.
             EXPECT_TRUE(l.name.empty());
             EXPECT_EQ(l.vendorExtensionId, 0u);
             EXPECT_TRUE(l.models.empty());
         }},
    };
    return cases;
}

TEST(PtpProfileLoader, EveryRuleOnASmallText) {
    for (const LoaderCase& c : loaderCases()) {
        // Adds the case name to failures raised inside the helpers and lambdas, whose own line
        // numbers do not tell which row was running.
        SCOPED_TRACE(c.name);
        std::optional<PtpProfileLayer> layer = load(c.text);
        // A row given nullptr holds an empty function, which tests as false. Calling it would
        // throw, so the loop moves on after checking the refusal.
        if (!c.check) {
            EXPECT_FALSE(layer.has_value()) << "the file should be refused";
            continue;
        }
        // Needed before the layer is dereferenced. A failure here ends the whole test, so the rows
        // after it are not run.
        ASSERT_TRUE(layer.has_value()) << "the file should load";
        c.check(*layer);
    }
}

TEST(PtpProfileLoader, EqualTextsOfOneLoadShareOneString) {
    // One pool serves both files, which is what lets a text in the second reuse the string of the
    // first.
    PtpTextPool pool;
    std::optional<PtpProfileLayer> first = ptpLoadProfileLayer("name = \"canon\"\ntraits = [\"slow\"]", pool);
    std::optional<PtpProfileLayer> second = ptpLoadProfileLayer("extends = \"canon\"\n[[operation]]\ncode = 1\nname = \"slow\"", pool);
    ASSERT_TRUE(first && second);
    // Compares addresses: EXPECT_EQ on two char pointers does not look at the characters.
    // EXPECT_STREQ would pass for separate copies too and prove nothing about sharing.
    EXPECT_EQ(first->name.c_str(), second->extends.c_str());
    // Sharing goes by content, not by key: a trait of one file and an operation name of the other
    // use the same string.
    EXPECT_EQ(first->traits.at(0).c_str(), second->operations.at(0).name.c_str());
}

TEST(PtpProfileLoader, BytesThatAreNotUtf8AreRefused) {
    // The bytes FF and FE never occur in UTF-8. Everything around them is well-formed TOML, so the
    // refusal can only come from the encoding.
    EXPECT_FALSE(load("name = \"\xff\xfe\"").has_value());
}

TEST(PtpProfileLoader, CodePointsTheParserMishandlesRefuseTheFile) {
    // The texts here are valid UTF-8, unlike the one above; the code point itself causes the
    // refusal, and its position does not matter, whether after a value or inside a string.
    EXPECT_FALSE(load("code = 0x40\xcb\xbb").has_value());               // U+02FB after a value
    EXPECT_FALSE(load("name = \"caf\xc3\xa9\"").has_value());           // U+00E9, even in a string
    EXPECT_FALSE(load("name = \"x\" \xe3\x80\x81").has_value());         // U+3001
    EXPECT_FALSE(load("name = \"x\" \xef\xbb\xbe").has_value());         // U+FEFE
    // Shows that the refusal is not a ban on everything beyond ASCII. U+3000 is encoded E3 80 80
    // and differs only in its last byte from the refused U+3001, E3 80 81, so a check on leading
    // bytes would be too coarse.
    EXPECT_TRUE(load("name = \"\xe2\x82\xac \xe3\x80\x80 \xf0\x9f\x93\xb7\"").has_value());  // U+20AC, U+3000, U+1F4F7
}

// Text that fails one of the parser's own assertions is refused, in a debug build as in a release.
TEST(PtpProfileLoader, TextThatTripsTheParsersOwnChecksIsRefused) {
    // JSON rather than TOML: the opening bracket starts a table header, and a brace follows where
    // a key has to stand.
    EXPECT_FALSE(load("[{\"id\":\"device\"}]").has_value());
    // The same clash behind the double bracket of an array of tables. In both cases the loader
    // must return without a layer, not end the process.
    EXPECT_FALSE(load("[[{ code = 1 }]]").has_value());
}

}  // namespace
}  // namespace qz
