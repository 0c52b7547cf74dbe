// HEIF files laid out as phones write them, made at test time from small pictures whose turns,
// mirrors and cuts show in a 4x4 fingerprint: the HEVC streams come from libheif's encoder, the
// files from heif_writer. Each fixture's comment says what it holds; the HeifFixtures suite checks
// with libheif that it holds just that. A fixture or stream step that fails adds a test failure
// and answers empty; the decoders answer none quietly, for the caller to check.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "support/image_builders.h"

namespace qz::test {

// Interleaved 8-bit pixels, rows top to bottom: 1 (grey), 3 (RGB) or 4 (RGBA) channels.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 3;
    ByteList pixels;
};

// RGB in four quadrants: top left (220,40,40), top right (40,200,60), bottom left (40,60,220),
// bottom right (230,220,60).
Picture quadrantPicture(int width, int height);
// The picture turned clockwise by quarter turns, as a viewer shows it.
Picture turnedClockwise(const Picture& picture, int quarterTurns);

enum class ColourTag { untagged, displayP3Profile, displayP3Nclx };

// A Display P3 ICC profile made by Little CMS: D65 white, P3 primaries, the sRGB tone curve.
ByteList displayP3Profile();
// The sRGB colour of the same light as a Display P3 colour, through the published linear-light
// matrix between the two spaces (independent of any colour engine).
std::array<int, 3> displayP3ToSrgb(int red, int green, int blue);

// A one-picture file written whole by libheif (HEVC, quality 90); a picture of 4 channels gets an
// alpha plane. libheif stores a picture under 64 pixels in either direction as a cropped grid.
ByteList heifEncode(const Picture& picture, ColourTag colour = ColourTag::untagged);

// The coded stream of a plain HEVC item: its whole hvcC box and its data.
struct HevcStream {
    ByteList config;
    ByteList data;
};

// The primary item's stream of a file libheif wrote; none unless the primary is an hvc1 item.
std::optional<HevcStream> heifPrimaryStream(const ByteList& file);
// A stream coding exactly the picture (1 or 3 channels, even sizes). A picture under 64 pixels in
// either direction is coded at 64 with the edge repeated and cut back by the SPS conformance window,
// the way hardware encoders code sizes off their block grid.
std::optional<HevcStream> hevcStream(const Picture& picture);

// The fixtures. Sizes are width x height as shown, after any turn.
ByteList heifRotated();        // 64x48 quadrants turned to 48x64 by irot, 32x24 thumbnail turned too
ByteList heifGrid();           // 120x100 grid of 2x2 64x64 tiles, 36x30 thumbnail
ByteList heifOverlay();        // 120x80 overlay of two pictures on a grey canvas (heifOverlayPicture)
Picture heifOverlayPicture();  // what heifOverlay() shows
ByteList heifWithAlpha();      // 64x48 with an alpha plane, 32x24 thumbnail
ByteList heifWithGainMap();    // 64x48, 32x24 thumbnail, hidden 48x36 HDR gain map
ByteList heifCollection();     // two 64x48 photos with thumbnails; the second is the primary
ByteList heifPureColour(uint8_t red, uint8_t green, uint8_t blue, ColourTag colour);  // 64x64

// libheif's decode of the primary (transformations applied, interleaved RGB, no colour management).
std::optional<Picture> heifPrimaryPixels(const ByteList& file);
// TurboJPEG's decode of a JPEG stream to interleaved RGB.
std::optional<Picture> jpegPixels(const ByteList& jpeg);

// The mean colour of each block of a 4x4 split, rows top to bottom, RGB per block.
using Fingerprint = std::array<uint8_t, 48>;
Fingerprint fingerprint(const ByteList& rgb, int width, int height);
// The largest difference of any channel of any block.
int fingerprintDistance(const Fingerprint& a, const Fingerprint& b);

}  // namespace qz::test
