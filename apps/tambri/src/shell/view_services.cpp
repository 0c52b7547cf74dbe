/*
 * Turns each view request into a core command and passes it to the model's followChange() with the
 * kind of change it is, returning nothing to the view. The stored choice is read from the settings
 * on each call, with no copy kept here.
 */
#include "shell/view_services.h"

#include "link/commands.h"
#include "model/app_model.h"

namespace tambri {

namespace {

constexpr const char* kPreviewHistogram = "previewHistogram";

}  // namespace

void CommandsObject::setRating(const QString& uuid, int rating) {
    m_model.followChange(Commands::setRating(uuid.toStdString(), rating), RefusedChange::What::rating);
}

void CommandsObject::setCulled(const QString& uuid, bool culled) {
    m_model.followChange(Commands::setCulled(uuid.toStdString(), culled), RefusedChange::What::cull);
}

void CommandsObject::setCurrentSession(const QString& uuid) {
    m_model.followChange(Commands::setCurrentSession(uuid.toStdString()), RefusedChange::What::session);
}

void CommandsObject::addSessionTag(const QString& uuid, const QString& tag) {
    m_model.followChange(Commands::addSessionTag(uuid.toStdString(), tag.toStdString()), RefusedChange::What::tag);
}

void CommandsObject::removeSessionTag(const QString& uuid, const QString& tag) {
    m_model.followChange(Commands::removeSessionTag(uuid.toStdString(), tag.toStdString()),
                         RefusedChange::What::untag);
}

// Photo and session tags share the kinds tag and untag, so the kind alone does not tell which of
// the two was changed.
void CommandsObject::addPhotoTag(const QString& uuid, const QString& tag) {
    m_model.followChange(Commands::addPhotoTag(uuid.toStdString(), tag.toStdString()), RefusedChange::What::tag);
}

void CommandsObject::removePhotoTag(const QString& uuid, const QString& tag) {
    m_model.followChange(Commands::removePhotoTag(uuid.toStdString(), tag.toStdString()), RefusedChange::What::untag);
}

void CommandsObject::requestOriginal(const QString& uuid) {
    m_model.followChange(Commands::requestOriginal(uuid.toStdString()), RefusedChange::What::transfer);
}

// Shown until a choice has been stored.
bool ChoicesObject::previewHistogram() const { return m_defaults.storedFlag(kPreviewHistogram).value_or(true); }

void ChoicesObject::setPreviewHistogram(bool shown) {
    // Compared before the write, as afterwards the getter would already give the new value.
    // Storing true over no stored choice writes it but emits nothing.
    const bool changed = shown != previewHistogram();
    m_defaults.setFlag(kPreviewHistogram, shown);
    if (changed)
        emit previewHistogramChanged();
}

}  // namespace tambri
