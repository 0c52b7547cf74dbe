// Colour conversion to sRGB with Little CMS. Each call builds its own profiles and transform and
// frees them before returning, so calls on several threads share nothing.
#include "platform/qzplatform_colour.h"

#include <lcms2.h>

#include <memory>

namespace qz {
namespace {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct CurveFreer {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFreer>;

// H.273 codes that mean sRGB's primaries (BT.709; 2 is unspecified, read as sRGB).
bool srgbPrimaries(uint16_t code) { return code == 1 || code == 2; }

// Transfer curves close enough to sRGB's that converting would only add rounding: sRGB itself,
// unspecified, and the BT.709 family, which cameras and phones write for sRGB pictures.
bool srgbLikeTransfer(uint16_t code) {
    return code == 1 || code == 2 || code == 6 || code == 13 || code == 14 || code == 15;
}

// The tone curve of an H.273 transfer code. Curves this 8-bit path cannot honour (PQ, HLG) and
// unknown codes are read as sRGB, so only the primaries are converted.
Curve transferCurve(uint16_t code) {
    switch (code) {
        case 1: case 6: case 14: case 15: {  // BT.709: linear toe, then a 0.45 power
            const cmsFloat64Number bt709[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
            return Curve(cmsBuildParametricToneCurve(nullptr, 4, bt709));
        }
        case 4: return Curve(cmsBuildGamma(nullptr, 2.2));
        case 5: return Curve(cmsBuildGamma(nullptr, 2.8));
        case 8: return Curve(cmsBuildGamma(nullptr, 1.0));
        default: {
            const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
            return Curve(cmsBuildParametricToneCurve(nullptr, 4, srgb));
        }
    }
}

bool plausibleChromaticity(const float xy[2]) { return xy[0] > 0 && xy[1] > 0 && xy[0] + xy[1] <= 1.0001f; }

Profile codedProfile(const ColourDescription& colour) {
    for (const float* xy : {colour.red, colour.green, colour.blue, colour.white})
        if (!plausibleChromaticity(xy)) return nullptr;
    const cmsCIExyY white{colour.white[0], colour.white[1], 1.0};
    const cmsCIExyYTRIPLE primaries{{colour.red[0], colour.red[1], 1.0},
                                    {colour.green[0], colour.green[1], 1.0},
                                    {colour.blue[0], colour.blue[1], 1.0}};
    const Curve curve = transferCurve(colour.transferCode);
    if (!curve) return nullptr;
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return Profile(cmsCreateRGBProfile(&white, &primaries, curves));
}

}  // namespace

bool colourConvertToSrgb(std::span<uint8_t> rgb, uint32_t width, uint32_t height, const ColourDescription& colour) {
    if (uint64_t(width) * height * 3 != rgb.size()) return false;
    Profile source;
    if (!colour.icc.empty()) {
        source.reset(cmsOpenProfileFromMem(colour.icc.data(), cmsUInt32Number(colour.icc.size())));
        if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) return false;
    } else if (colour.coded) {
        if (srgbPrimaries(colour.primariesCode) && srgbLikeTransfer(colour.transferCode)) return true;
        source = codedProfile(colour);
        if (!source) return false;
    } else {
        return true;
    }
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return false;
    cmsHTRANSFORM transform = cmsCreateTransform(source.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8,
                                                 INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (!transform) return false;
    const size_t row = size_t(width) * 3;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* line = rgb.data() + row * y;
        cmsDoTransform(transform, line, line, width);
    }
    cmsDeleteTransform(transform);
    return true;
}

}  // namespace qz
