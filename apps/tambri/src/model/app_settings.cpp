// The application model's side of the settings page: the photo folder panel and the transfer
// history length shown before the core has stored it.
#include "model/app_model.h"
#include "model/publish.h"

#include <QPointer>

namespace tambri {

void AppModel::choosePhotoFolder() {
    if (!m_photoFolderChooser)
        return;
    const QPointer<AppModel> self(this);
    const std::string& start = m_session.photoDir();
    m_photoFolderChooser->choose(start.empty() ? std::nullopt : std::optional(start), [self](const std::string& path) {
        if (self)
            self->choosePhotoFolder(std::filesystem::path(path));
    });
}

void AppModel::setTransferHistoryDays(int days) {
    publish(this, m_transferHistoryDays, days, &AppModel::transferHistoryDaysChanged);
}

}  // namespace tambri
