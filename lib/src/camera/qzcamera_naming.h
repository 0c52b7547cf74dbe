// File-name helpers shared by the photo folder and the image file kinds. Pure text functions.
#pragma once

#include "core/qzcore_string.h"

namespace qz {

// The characters after the last "." of the name, case kept; empty when the name holds no ".",
// when that "." is its first character (.profile) or its last (IMG.).
String cameraFilenameExtension(const String& name);

}  // namespace qz
