// What the shared view components reach beyond the application model: the rating, cull, tag,
// session and original requests (QML "Commands"), each followed by the model until the core
// answers, and the choices they keep in the settings store (QML "Choices").
#pragma once

#include <QObject>
#include <QString>

#include "link/defaults.h"

namespace tambri {

class AppModel;

class CommandsObject : public QObject {
    Q_OBJECT
public:
    explicit CommandsObject(AppModel& model, QObject* parent = nullptr) : QObject(parent), m_model(model) {}
    Q_INVOKABLE void setRating(const QString& uuid, int rating);
    Q_INVOKABLE void setCulled(const QString& uuid, bool culled);
    // "" for no current session.
    Q_INVOKABLE void setCurrentSession(const QString& uuid);
    Q_INVOKABLE void addSessionTag(const QString& uuid, const QString& tag);
    Q_INVOKABLE void removeSessionTag(const QString& uuid, const QString& tag);
    Q_INVOKABLE void addPhotoTag(const QString& uuid, const QString& tag);
    Q_INVOKABLE void removePhotoTag(const QString& uuid, const QString& tag);
    // The photo's original is wanted on this computer.
    Q_INVOKABLE void requestOriginal(const QString& uuid);

private:
    AppModel& m_model;
};

class ChoicesObject : public QObject {
    Q_OBJECT
    // The preview cards' histogram: shown on every page at once, kept across launches.
    Q_PROPERTY(bool previewHistogram READ previewHistogram WRITE setPreviewHistogram NOTIFY previewHistogramChanged)
public:
    explicit ChoicesObject(Defaults& defaults, QObject* parent = nullptr) : QObject(parent), m_defaults(defaults) {}
    bool previewHistogram() const;
    void setPreviewHistogram(bool shown);

signals:
    void previewHistogramChanged();

private:
    Defaults& m_defaults;
};

}  // namespace tambri
