// The photo file panel over the path panel: the files chosen go to the model as local URLs.
#include "shell/photo_file_panel.h"

#include <QUrl>

#include "model/app_model.h"

namespace tambri {

PhotoFilePanel::PhotoFilePanel(AppModel& model, QWindow* window, Defaults* remembered, QObject* parent)
    : QObject(parent), m_model(model),
      m_panel(window, {"PhotoFilePanel", "Add photos", {}, false, AppModel::photoPanelFilters()}, remembered) {
    connect(&model, &AppModel::photoFilesWanted, this, &PhotoFilePanel::open);
}

void PhotoFilePanel::open() {
    m_panel.open(m_model.photoPanelFolder().toLocalFile(), [this](const QStringList& files) {
        QList<QUrl> urls;
        for (const QString& file : files)
            urls << QUrl::fromLocalFile(file);
        m_model.addPhotoFiles(urls);
    });
}

}  // namespace tambri
