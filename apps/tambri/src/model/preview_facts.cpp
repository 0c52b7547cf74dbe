/*
 * Turns a photo's preview facts into a map QML can read by key, with camera, dimensions and
 * session worked out by the facts' own methods.
 */
#include "model/preview_facts.h"

namespace tambri {

QVariantMap previewFactsMap(const PreviewFacts& facts) {
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    // JavaScript numbers are doubles, so capturedAt stays exact up to 2^53.
    return {{"uuid", text(facts.uuid)},
            {"thumbnailPath", text(facts.thumbnailPath)},
            {"file", text(facts.file)},
            {"originalName", text(facts.originalName)},
            {"capturedAt", static_cast<double>(facts.capturedAt)},
            {"camera", text(facts.camera())},
            {"dimensions", text(facts.dimensions())},
            {"session", text(facts.session())}};
}

}  // namespace tambri
