// The application model's side of the page of one photo: opening it with its walk, stepping past
// photos that left the library, closing back onto its row, and fetching its viewing copy on request
// or after a half-second dwell (a preview card's photo too). Only a read that finished without a row
// means a photo is gone.
#include <QPointer>

#include "model/app_model.h"

namespace tambri {

namespace {

constexpr auto kDwell = std::chrono::milliseconds(500);

}  // namespace

AppModel::Shown AppModel::showPhoto(const std::string& uuid) {
    const std::optional<std::vector<Row>> detailRows = m_read.query("photo_detail", {uuid});
    if (!detailRows)
        return Shown::failed;
    if (detailRows->empty())
        return Shown::gone;
    const PhotoDetail detail = PhotoDetail::fromRow(detailRows->front());
    const std::optional<std::vector<Row>> fileRows = m_read.query("photo_files", {uuid});
    const std::optional<std::vector<Row>> tagRows = m_read.query("photo_tags_addable", {uuid});
    if (!fileRows || !tagRows)
        return Shown::failed;
    std::vector<PhotoFile> files;
    for (const Row& row : *fileRows)
        files.push_back(PhotoFile::fromRow(row));
    std::vector<AddableTag> addable;
    for (const Row& row : *tagRows)
        addable.push_back(AddableTag::fromRow(row));
    m_photoPage->show(detail, files, addable);
    // With the original here, its viewing copy is made from it at once; other devices are asked
    // only for photos whose original is elsewhere.
    if (!deriveHere(detail))
        askOnDwell(detail);
    return Shown::shown;
}

bool AppModel::deriveHere(const PhotoDetail& detail) {
    const LiveFrame frame = LiveFrame::fromDetail(detail);
    if (frame.displayHere() || !frame.originalHere())
        return false;
    m_asks->derive(detail.uuid);
    return true;
}

void AppModel::deriveOnDwell(PreviewFocus& focus) {
    const auto previewed = [](const PreviewFocus& on) { return on.hovered() ? on.hovered() : on.selected(); };
    const std::optional<std::string> uuid = previewed(focus);
    if (!uuid)
        return;
    const QPointer<AppModel> self(this);
    const QPointer<PreviewFocus> watched(&focus);
    m_scheduler.after(kDwell, this, [self, watched, previewed, uuid] {
        if (!self || !watched || previewed(*watched) != uuid)
            return;  // the card moved on before the dwell
        const std::optional<std::vector<Row>> rows = self->m_read.query("photo_detail", {*uuid});
        if (rows && !rows->empty())
            self->deriveHere(PhotoDetail::fromRow(rows->front()));
    });
}

void AppModel::openPhoto(const std::string& uuid, std::vector<std::string> walk) {
    if (showPhoto(uuid) != Shown::shown)
        return;
    m_photoPage->setWalk(std::move(walk));
    if (m_photoOpen != uuid) {
        m_photoOpen = uuid;
        emit photoOpenChanged();
    }
}

void AppModel::openPhotoFrom(const QString& uuid, const QStringList& walk) {
    std::vector<std::string> uuids;
    for (const QString& each : walk)
        uuids.push_back(each.toStdString());
    openPhoto(uuid.toStdString(), std::move(uuids));
}

void AppModel::stepPhoto(int step) {
    const std::optional<size_t> position = m_photoPage->position();
    if (!position)
        return;
    for (int64_t index = static_cast<int64_t>(*position) + step;
         index >= 0 && index < static_cast<int64_t>(m_photoPage->walk().size()); index += step) {
        const std::string uuid = m_photoPage->walk()[static_cast<size_t>(index)];
        const Shown shown = showPhoto(uuid);
        if (shown == Shown::failed)
            return;  // a busy moment: stay, rather than skip a photo that may be there
        if (shown == Shown::shown) {
            if (m_photoOpen != uuid) {
                m_photoOpen = uuid;
                emit photoOpenChanged();
            }
            return;
        }
    }
}

void AppModel::leavePhoto() {
    if (!m_photoOpen)
        return;
    m_photoOpen.reset();
    emit photoOpenChanged();
    setCheckingHolders(std::nullopt);
    m_photoPage->clear();
}

void AppModel::closePhoto() {
    if (!m_photoOpen)
        return;
    const std::string uuid = *m_photoOpen;
    leavePhoto();
    PreviewFocus* focus = m_mode == Mode::photos      ? &m_photos->focus()
                          : m_mode == Mode::transfers ? &m_transfers->focus()
                                                      : nullptr;
    if (focus) {
        focus->setSelected(uuid);
        focus->setReveal(uuid);
    }
}

void AppModel::askPhotoDisplay() {
    if (!m_photoOpen)
        return;
    const QPointer<AppModel> self(this);
    m_asks->ask(*m_photoOpen, [self] {
        if (self)
            emit self->m_photoPage->changed();
    });
    emit m_photoPage->changed();
}

void AppModel::askOnDwell(const PhotoDetail& detail) {
    if (!m_photoPage->always() || !m_account || m_dwellingOn == detail.uuid)
        return;
    if (LiveFrame::fromDetail(detail).displayHere() || m_asks->asked(detail.uuid))
        return;
    m_dwellingOn = detail.uuid;
    const QPointer<AppModel> self(this);
    const std::string uuid = detail.uuid;
    m_scheduler.after(kDwell, this, [self, uuid] {
        if (!self || self->m_dwellingOn != uuid)
            return;
        self->m_dwellingOn.reset();
        if (self->m_photoOpen != uuid || !self->m_photoPage->always() || !self->m_photoPage->detail())
            return;
        // Nothing is asked for a photo whose files are away with the photo folder.
        const LiveFrame shown = LiveFrame::fromDetail(*self->m_photoPage->detail());
        if (shown.displayHere() || shown.away() || self->m_asks->asked(uuid))
            return;
        self->askPhotoDisplay();
    });
}

}  // namespace tambri
