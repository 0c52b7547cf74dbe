// File-name helpers shared by the photo folder and the image file kinds. Pure text functions.
#include "camera/qzcamera_naming.h"

namespace qz {

String cameraFilenameExtension(const String& name) {
    const std::string_view text = name.view();
    const size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return {};
    return String(text.substr(dot + 1));
}

}  // namespace qz
