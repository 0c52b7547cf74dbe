#include "shell/view_services.h"

#include "link/commands.h"

namespace tambri {

namespace {

constexpr const char* kPreviewHistogram = "previewHistogram";

}  // namespace

void CommandsObject::setRating(const QString& uuid, int rating) { Commands::setRating(uuid.toStdString(), rating); }

void CommandsObject::setCulled(const QString& uuid, bool culled) { Commands::setCulled(uuid.toStdString(), culled); }

void CommandsObject::setCurrentSession(const QString& uuid) { Commands::setCurrentSession(uuid.toStdString()); }

void CommandsObject::addSessionTag(const QString& uuid, const QString& tag) {
    Commands::addSessionTag(uuid.toStdString(), tag.toStdString());
}

void CommandsObject::removeSessionTag(const QString& uuid, const QString& tag) {
    Commands::removeSessionTag(uuid.toStdString(), tag.toStdString());
}

void CommandsObject::addPhotoTag(const QString& uuid, const QString& tag) {
    Commands::addPhotoTag(uuid.toStdString(), tag.toStdString());
}

void CommandsObject::removePhotoTag(const QString& uuid, const QString& tag) {
    Commands::removePhotoTag(uuid.toStdString(), tag.toStdString());
}

void CommandsObject::requestOriginal(const QString& uuid) { Commands::requestOriginal(uuid.toStdString()); }

bool ChoicesObject::previewHistogram() const { return m_defaults.storedFlag(kPreviewHistogram).value_or(true); }

void ChoicesObject::setPreviewHistogram(bool shown) {
    const bool changed = shown != previewHistogram();
    m_defaults.setFlag(kPreviewHistogram, shown);
    if (changed)
        emit previewHistogramChanged();
}

}  // namespace tambri
