// Composing profiles: layers merge code by code, the best-matching layer wins by its score, its
// chain of ancestors is applied farthest first, and the shipped standard layer composes with a
// vendor-like layer chosen by vendor extension and model pattern.
#include <gtest/gtest.h>

#include "ptp/qzptp_profile.h"
#include "ptp/qzptp_profile_loader.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

// Only the fields that layer matching reads are filled in. The version defaults to 0, so tests
// pass one only where a layer's version condition matters.
PtpDeviceInfo camera(uint32_t vendorExtensionId, const char* model, uint16_t version = 0) {
    PtpDeviceInfo info;
    info.vendorExtensionId = vendorExtensionId;
    info.vendorExtensionVersion = version;
    info.model = model;
    return info;
}

// A vendorExtensionId of 0 sets no vendor condition, and an empty models list sets no model
// condition. The list is taken by value and moved in, so braced patterns can be passed directly.
PtpProfileLayer layer(const char* name, uint32_t vendorExtensionId, std::vector<String> models = {}) {
    PtpProfileLayer result;
    result.name = name;
    result.vendorExtensionId = vendorExtensionId;
    result.models = std::move(models);
    return result;
}

// The value is 2 whichever layer asks for it, so the label alone tells a test whose record
// survived the merge.
PtpProfileProperty labelledProperty(uint16_t code, const char* label) {
    PtpProfileProperty property;
    property.code = code;
    property.dataType = PtpDataType::UINT16;
    property.values.push_back({PtpValue{uint64_t{2}, PtpDataType::UINT16}, label});
    return property;
}

// A null match becomes "(none)", which lets one string comparison cover both outcomes.
String matchedName(const std::vector<PtpProfileLayer>& layers, const PtpDeviceInfo& info) {
    const PtpProfileLayer* matched = ptpMatchLayer(layers, info);
    return matched ? matched->name : String("(none)");
}

// A pattern has to cover the whole model, case counts, and a star may also stand for nothing.
TEST(PtpModelPattern, StarStandsForAnyRunOfBytes) {
    struct Case {
        const char* pattern;
        const char* model;
        bool matches;
    };
    // In "A*B*C" against "AxxBxC" the stars take "xx" and "x"; "AxxBx" fails because nothing is
    // left to supply the C. "*R5" rejects "EOS R50" because the literal tail has to end where the
    // model ends.
    const Case cases[] = {
        {"AB 12", "AB 12", true}, {"AB*", "AB 34", true},     {"AB*", "AB", true},      {"*", "", true},
        {"", "", true},           {"", "A", false},           {"ab*", "AB 1", false},   {"A*B*C", "AxxBxC", true},
        {"A*B*C", "AxxBx", false}, {"*R5", "EOS R5", true},   {"*R5", "EOS R50", false}, {"A**", "A", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ptpModelMatches(c.pattern, c.model), c.matches) << c.pattern << " against " << c.model;
}

// All three layers fit "AB 12". C wins with five literal bytes against B's two, and A, which names
// no model, is the fallback for "ZZ". The last check has vendor 6, which rules out even the exact
// model pattern.
TEST(PtpProfileMatch, LongerLiteralPatternBeatsWildcardAndBareVendorLayer) {
    const std::vector<PtpProfileLayer> layers = {layer("A", 11), layer("B", 11, {"AB*"}), layer("C", 11, {"AB 12"})};
    EXPECT_EQ(matchedName(layers, camera(11, "AB 12")), "C");
    EXPECT_EQ(matchedName(layers, camera(11, "AB 34")), "B");
    EXPECT_EQ(matchedName(layers, camera(11, "ZZ")), "A");
    EXPECT_EQ(matchedName(layers, camera(6, "AB 12")), "(none)");
}

// With vendor 0 the star is this layer's only condition. It still outranks a matching vendor id
// although it has no literal bytes, and it accepts an empty model.
TEST(PtpProfileMatch, StarOnlyLayerMatchesEveryCameraAboveABareVendorLayer) {
    const std::vector<PtpProfileLayer> layers = {layer("vendor", 11), layer("any", 0, {"*"})};
    EXPECT_EQ(matchedName(layers, camera(11, "X")), "any");
    EXPECT_EQ(matchedName(layers, camera(99, "")), "any");
}

// Vendor 0 in both the layer and the camera does not count as agreement, and the equal version 100
// cannot make the layer a candidate by itself.
TEST(PtpProfileMatch, LayerWithOnlyAVersionMatchesNothing) {
    PtpProfileLayer versionOnly = layer("v", 0);
    versionOnly.vendorExtensionVersion = 100;
    EXPECT_EQ(matchedName({versionOnly}, camera(0, "X", 100)), "(none)");
}

TEST(PtpProfileMatch, VersionMustAgreeAndASetVersionWins) {
    PtpProfileLayer versioned = layer("versioned", 11);
    versioned.vendorExtensionVersion = 100;
    // The versioned layer stands second on purpose: ties go to the earlier layer, so its win at
    // version 100 has to come from a higher score. At 101 its version disagrees and it drops out,
    // although its vendor fits.
    const std::vector<PtpProfileLayer> layers = {layer("plain", 11), versioned};
    EXPECT_EQ(matchedName(layers, camera(11, "X", 100)), "versioned");
    EXPECT_EQ(matchedName(layers, camera(11, "X", 101)), "plain");
}

// Both patterns hold one literal byte and fit "X" with an empty star, so the vendor and pattern
// parts are equal and list order decides.
TEST(PtpProfileMatch, EqualScoresGoToTheEarlierLayer) {
    const std::vector<PtpProfileLayer> layers = {layer("first", 11, {"X*"}), layer("second", 11, {"*X"})};
    EXPECT_EQ(matchedName(layers, camera(11, "X")), "first");
}

TEST(PtpProfileResolve, ChainAppliesFarthestAncestorFirst) {
    PtpProfileLayer base = layer("standard", 0);
    base.properties.push_back(labelledProperty(0x5005, "base"));
    // A and B name neither a vendor nor a model, so they can't be matched themselves and come in
    // only through extends.
    PtpProfileLayer a = layer("A", 0);
    a.properties.push_back(labelledProperty(0x5005, "A"));
    a.properties.push_back(labelledProperty(0x500A, "A focus"));
    a.traits = {"fromA"};
    PtpProfileLayer b = layer("B", 0);
    b.extends = "A";
    b.properties.push_back(labelledProperty(0x5005, "B"));
    PtpProfileLayer c = layer("C", 11, {"Cam*"});
    c.extends = "B";
    c.properties.push_back(labelledProperty(0x5005, "C"));
    // "fromA" is repeated here to show that a trait already contributed by an ancestor is not
    // added a second time.
    c.traits = {"fromC", "fromA"};

    // Only C matches. Following extends gives C, B, A, and applying that in reverse after the base
    // gives standard, A, B, C. Property 0x5005 is therefore replaced three times and ends as "C",
    // while 0x500A, set by A alone, survives.
    const PtpProfile profile = ptpResolveProfile(base, std::vector<PtpProfileLayer>{a, b, c}, camera(11, "Cam 1"));
    ASSERT_NE(profile.property(0x5005), nullptr);
    EXPECT_EQ(profile.property(0x5005)->values.at(0).label, "C");
    ASSERT_NE(profile.property(0x500A), nullptr);
    EXPECT_EQ(profile.property(0x500A)->values.at(0).label, "A focus");
    // The order shows the direction of the walk: A's trait comes first, and C then adds only
    // "fromC".
    EXPECT_EQ(profile.traits, (std::vector<String>{"fromA", "fromC"}));
}

// Vendor 6 does not fit the layer for vendor 11, so the base is the only layer applied.
TEST(PtpProfileResolve, WithoutAMatchTheBaseStandsAlone) {
    PtpProfileLayer base = layer("standard", 0);
    base.responses.push_back({0x2001, "OK"});
    const PtpProfile profile = ptpResolveProfile(base, std::vector<PtpProfileLayer>{layer("x", 11)}, camera(6, "Y"));
    EXPECT_EQ(profile.responseName(0x2001), "OK");
}

// Following extends here would never reach a layer without a parent, so the walk needs a bound.
// Applying the same layer repeatedly does no damage: the trait stays single and the event keeps
// its name.
TEST(PtpProfileResolve, SelfExtendingLayerEndsAtTheChainLimit) {
    PtpProfileLayer loop = layer("loop", 11);
    loop.extends = "loop";
    loop.traits = {"t"};
    loop.events.push_back({0x4002, "ObjectAdded", {"ObjectHandle"}});
    const PtpProfile profile = ptpResolveProfile(layer("standard", 0), std::vector<PtpProfileLayer>{loop}, camera(11, ""));
    EXPECT_EQ(profile.traits, (std::vector<String>{"t"}));
    EXPECT_EQ(profile.eventName(0x4002), "ObjectAdded");
}

TEST(PtpProfile, LaterLayersReplaceWholeRecordsAndNames) {
    PtpProfileLayer first;
    first.properties.push_back(labelledProperty(0x5005, "first"));
    // The extra value 3 exists only in the first layer, so a merge of value lists would leave two
    // entries where the test expects one.
    first.properties[0].values.push_back({PtpValue{uint64_t{3}, PtpDataType::UINT16}, "three"});
    first.objectFormats.push_back({0x3801, "JPEG"});
    first.sensorWidth = 6000;
    first.sensorHeight = 4000;
    PtpProfileLayer second;
    second.properties.push_back(labelledProperty(0x5005, "second"));
    second.objectFormats.push_back({0x3801, "EXIF/JPEG"});
    second.sensorWidth = 8000;  // without a height: the size stays

    // The null in the middle checks that composing skips it and still reaches the layer behind it.
    // The sensor size is taken only as a pair, which keeps 6000 x 4000 from becoming 8000 x 4000.
    const PtpProfileLayer* layers[] = {&first, nullptr, &second};
    const PtpProfile profile = ptpComposeProfile(layers);
    ASSERT_NE(profile.property(0x5005), nullptr);
    ASSERT_EQ(profile.property(0x5005)->values.size(), 1u);
    EXPECT_EQ(profile.property(0x5005)->values[0].label, "second");
    EXPECT_EQ(profile.formatName(0x3801), "EXIF/JPEG");
    EXPECT_EQ(profile.sensorWidth, 6000u);
    EXPECT_EQ(profile.sensorHeight, 4000u);
}

// A default profile answers unknown codes with an empty name or a null record, so callers test
// pointers before use. An empty trait name is not found either.
TEST(PtpProfile, UnknownCodesHaveNoNameAndNoRecord) {
    const PtpProfile profile;
    EXPECT_EQ(profile.responseName(0x2001), "");
    EXPECT_EQ(profile.functionalModeName(0), "");
    EXPECT_EQ(profile.operation(0x1001), nullptr);
    EXPECT_EQ(profile.property(0x5005), nullptr);
    EXPECT_FALSE(profile.hasTrait(""));
}

TEST(PtpProfile, TraitsCompareExactly) {
    PtpProfileLayer with;
    with.traits = {"slowCapture"};
    PtpProfile profile;
    profile.add(with);
    EXPECT_TRUE(profile.hasTrait("slowCapture"));
    EXPECT_FALSE(profile.hasTrait("slowcapture"));
}

TEST(PtpShippedProfiles, StandardLayerComposesWithAVendorLikeLayer) {
    // One pool serves all the loads. Declared first, it is destroyed after the layers and profiles
    // made with it.
    PtpTextPool pool;
    // This reads the real shipped file, so changing a name or value order in standard.toml can
    // break the expectations below.
    const std::string standardText = test::readFile(std::filesystem::path(QZ_SHIPPED_PROFILE_DIR) / "standard.toml");
    std::optional<PtpProfileLayer> standard = ptpLoadProfileLayer(standardText, pool);
    ASSERT_TRUE(standard.has_value());
    ASSERT_EQ(standard->name, "standard");

    std::vector<PtpProfileLayer> layers;
    // Both layers ask for vendor 0x0B. The second adds a model pattern and extends the first, so
    // it outranks "maker" for its own bodies and still inherits from it.
    for (const char* text : {
             R"(name = "maker"
                [match]
                vendorExtensionId = 0x0B
                [[property]]
                code = 0x5005
                name = "WhiteBalance"
                dataType = 0x0004
                writable = true
                values = [{ value = 0x8001, label = "Shade" }])",
             R"(name = "body-x"
                extends = "maker"
                traits = ["slowCapture"]
                sensorWidth = 6000
                sensorHeight = 4000
                [match]
                vendorExtensionId = 0x0B
                models = ["Body X*"])",
         }) {
        std::optional<PtpProfileLayer> loaded = ptpLoadProfileLayer(text, pool);
        ASSERT_TRUE(loaded.has_value());
        layers.push_back(std::move(*loaded));
    }

    // The star takes the "2" of "Body X2", so the order is standard, maker, body-x. The body layer
    // has no 0x5005 record, and "Shade" can reach it only through extends.
    const PtpProfile body = ptpResolveProfile(*standard, layers, camera(0x0B, "Body X2"));
    ASSERT_NE(body.operation(0x100E), nullptr);
    ASSERT_NE(body.property(0x5005), nullptr);
    EXPECT_EQ(body.operation(0x100E)->name, "InitiateCapture");
    EXPECT_EQ(body.responseName(0x2019), "DeviceBusy");
    EXPECT_EQ(body.eventName(0x4002), "ObjectAdded");
    EXPECT_EQ(body.formatName(0x3801), "EXIF/JPEG");
    EXPECT_EQ(body.objectPropertyName(0xDC07), "ObjectFileName");
    EXPECT_EQ(body.dataTypeName(0xFFFF), "STR");
    EXPECT_EQ(body.storageTypeName(0x0004), "RemovableRAM");
    EXPECT_EQ(body.property(0x5005)->values.at(0).label, "Shade");  // the maker's list replaces the standard one
    EXPECT_TRUE(body.hasTrait("slowCapture"));
    EXPECT_EQ(body.sensorWidth, 6000u);

    // "Other" does not fit "Body X*", which leaves the maker layer: its white balance list
    // applies, but the body's trait does not.
    const PtpProfile otherBody = ptpResolveProfile(*standard, layers, camera(0x0B, "Other"));
    ASSERT_NE(otherBody.property(0x5005), nullptr);
    EXPECT_EQ(otherBody.property(0x5005)->values.at(0).label, "Shade");
    EXPECT_FALSE(otherBody.hasTrait("slowCapture"));

    // The model fits, but vendor 6 excludes both layers. The standard value list is then intact,
    // and the sensor width stays 0 because no applied layer sets one.
    const PtpProfile noMaker = ptpResolveProfile(*standard, layers, camera(6, "Body X2"));
    ASSERT_NE(noMaker.property(0x5005), nullptr);
    EXPECT_EQ(noMaker.property(0x5005)->values.at(1).label, "Automatic");
    EXPECT_EQ(noMaker.sensorWidth, 0u);
}

}  // namespace
}  // namespace qz
