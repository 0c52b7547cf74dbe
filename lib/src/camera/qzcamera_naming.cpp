// The photo folder's layout and names. Every component written into a path passes through
// safeComponent, which keeps no separator and no dot-only name, so names stay inside their folder.
#include "camera/qzcamera_naming.h"

#include <string>

#include "core/qzcore_format.h"
#include "core/qzcore_text.h"

namespace qz {

namespace {

bool keptByte(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte >= 0x80;
}

// One path component: bytes other than ASCII letters, digits, "-", "." and "_" (and bytes of
// UTF-8 sequences) become "_"; a text of dots only becomes "_".
std::string safeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        out.push_back(keptByte(static_cast<unsigned char>(c)) ? c : '_');
    if (!out.empty() && out.find_first_not_of('.') == std::string::npos)
        return "_";
    return out;
}

// An extension of at most kMaxExtensionBytes, cut where a UTF-8 sequence starts, so that a stored
// name stays one name of the file system whatever extension a camera or server gave.
constexpr size_t kMaxExtensionBytes = 16;
std::string boundedExtension(std::string extension) {
    if (extension.size() <= kMaxExtensionBytes)
        return extension;
    size_t end = kMaxExtensionBytes;
    while (end > 0 && (static_cast<unsigned char>(extension[end]) & 0xC0) == 0x80)
        --end;
    extension.resize(end);
    return extension;
}

// The characters after the last "-"; the whole text without one.
std::string_view lastGroup(std::string_view uuid) {
    const size_t dash = uuid.rfind('-');
    return dash == std::string_view::npos ? uuid : uuid.substr(dash + 1);
}

}  // namespace

String cameraFilenameExtension(const String& name) {
    const std::string_view text = name.view();
    const size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return {};
    return String(text.substr(dot + 1));
}

String cameraExtensionLowered(const String& extension) { return strToLower(extension); }

String cameraFilenameWithExtension(const String& name, const String& extension) {
    const std::string_view text = name.view();
    const size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string out(text.substr(0, dot + 1));
    out += extension.view();
    return String(std::move(out));
}

String cameraDirName(const String& cameraUuid) { return String("CAM_" + safeComponent(lastGroup(cameraUuid.view()))); }

String cameraRenditionFilename(uint64_t seqnum, const String& photoUuid, const String& extension, const String& kind) {
    std::string out = "TB_";
    out += format("{:06}", seqnum).view();
    out += '-';
    out += safeComponent(lastGroup(photoUuid.view()));
    if (!kind.empty()) {
        out += '-';
        out += safeComponent(kind.view());
    }
    out += '.';
    out += extension.empty() ? std::string("bin") : boundedExtension(safeComponent(cameraExtensionLowered(extension).view()));
    return String(std::move(out));
}

bool cameraPredictedNameHolds(const String& predicted, const String& actual, bool extensionOnly) {
    if (predicted.empty() || actual.empty()) return true;
    if (!extensionOnly) return predicted == actual;
    const String predictedExtension = cameraExtensionLowered(cameraFilenameExtension(predicted));
    const String actualExtension = cameraExtensionLowered(cameraFilenameExtension(actual));
    return predictedExtension.empty() || predictedExtension == actualExtension;
}

std::filesystem::path photoDir(const String& cameraUuid, const String& root) {
    std::error_code error;
    const std::filesystem::path base = root.empty() ? std::filesystem::current_path(error) : pathFromUtf8(root.view());
    return base / pathFromUtf8(cameraDirName(cameraUuid).view());
}

}  // namespace qz
