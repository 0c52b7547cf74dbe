// The chosen import source's reading, stopped or started again by the user: one request each, sent
// at once and not awaited; the page shows the outcome as the next look reads the source's state.
// A camera's card is reached through the attached camera, so without one nothing is sent.
#include "link/commands.h"
#include "link/event_bridge.h"
#include "model/app_model.h"

namespace tambri {

void AppModel::stopReading() {
    const std::optional<ImportSource> source = m_imports->source();
    if (!source)
        return;
    if (source->kind != ImportSource::Kind::camera) {
        Commands::stopFileImport(source->id);
        return;
    }
    if (const std::optional<Session::AttachedCamera> device = m_session.attachedCamera())
        tambriStopCardImport(device->device);
}

void AppModel::readAgain() {
    const std::optional<ImportSource> source = m_imports->source();
    if (!source)
        return;
    if (source->kind != ImportSource::Kind::camera) {
        listFiles(source->id, source->kind == ImportSource::Kind::card);
        return;
    }
    if (const std::optional<Session::AttachedCamera> device = m_session.attachedCamera())
        tambriScanCard(device->device);
}

}  // namespace tambri
