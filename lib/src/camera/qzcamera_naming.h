// The photo folder's layout and names: one "CAM_" folder per camera directly under the photo
// folder, and "TB_" file names made from a photo's sequence number and uuid. Pure text functions;
// every component they produce is made safe, so a name never leaves its camera folder.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/qzcore_string.h"

namespace qz {

// The characters after the last "." of the name, case kept; empty when the name holds no ".",
// when that "." is its first character (.profile) or its last (IMG.).
String cameraFilenameExtension(const String& name);

// A to Z lowered byte by byte; every other byte, UTF-8 sequences included, unchanged.
String cameraExtensionLowered(const String& extension);

// The name up to and including its last ".", then extension as given (IMG_0001.CR3 with JPG is
// IMG_0001.JPG); empty when the name holds no "." or only a leading one.
String cameraFilenameWithExtension(const String& name, const String& extension);

// "CAM_" and the last group of the camera uuid, made safe; "CAM_" alone for an empty group.
String cameraDirName(const String& cameraUuid);

// "TB_", the sequence number in at least six digits, "-", the photo uuid's last group, "-" and
// the kind when one is given, "." and the lowered extension ("bin" when empty), all made safe.
String cameraRenditionFilename(uint64_t seqnum, const String& photoUuid, const String& extension, const String& kind);

// Whether the name a driver predicted for a capture holds for the name it really got: equal
// bytes, or with extensionOnly equal lowered extensions. An empty name on either side holds, and
// so does a predicted name without extension when only extensions count.
bool cameraPredictedNameHolds(const String& predicted, const String& actual, bool extensionOnly);

// The camera's folder: root (the current folder when empty) joined with cameraDirName.
std::filesystem::path photoDir(const String& cameraUuid, const String& root);

}  // namespace qz
