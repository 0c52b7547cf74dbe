// What the page of one photo shows: its detail, stored files and the tags that can be put on it,
// the photos the arrow keys walk through, and whether its viewing copy is fetched by itself.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <optional>
#include <string>
#include <vector>

#include "link/defaults.h"
#include "link/photo_rows.h"

namespace tambri {

class PhotoPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool always READ always WRITE setAlways NOTIFY alwaysChanged)
    // For the views: the detail (null for none), the same as a frame for the stage, the files, the
    // addable tags ({tag, lastPutOn}), the walk, the position in it (-1 for none), and a count of
    // the announcements that redraw what is read besides (the viewing-copy ask).
    Q_PROPERTY(QVariant detail READ detailValue NOTIFY detailChanged)
    Q_PROPERTY(QVariant frame READ frameValue NOTIFY detailChanged)
    Q_PROPERTY(QVariantList files READ fileList NOTIFY filesChanged)
    Q_PROPERTY(QVariantList addable READ addableList NOTIFY addableChanged)
    Q_PROPERTY(QStringList walk READ walkList NOTIFY walkChanged)
    Q_PROPERTY(int position READ positionValue NOTIFY positionChanged)
    Q_PROPERTY(int announcements READ announcements NOTIFY changed)

public:
    PhotoPageModel(Defaults& defaults, QObject* parent = nullptr);

    // Publishes each of the three only when it differs; the walk stays.
    void show(const PhotoDetail& detail, const std::vector<PhotoFile>& files, const std::vector<AddableTag>& addable);
    // Empties the page and the walk.
    void clear();

    const std::optional<PhotoDetail>& detail() const { return m_detail; }
    const std::vector<PhotoFile>& files() const { return m_files; }
    const std::vector<AddableTag>& addable() const { return m_addable; }
    const std::vector<std::string>& walk() const { return m_walk; }
    void setWalk(std::vector<std::string> walk);
    // The shown photo's first place in the walk.
    std::optional<size_t> position() const;
    bool always() const { return m_always; }
    // Stores the choice on every call, changed or not.
    void setAlways(bool always);

signals:
    void detailChanged();
    void filesChanged();
    void addableChanged();
    void walkChanged();
    void alwaysChanged();
    // The detail or the walk changed.
    void positionChanged();
    // Something the page reads besides its fields changed (an ask was sent or ran out).
    void changed();

private:
    QVariant detailValue() const;
    QVariant frameValue() const;
    QVariantList fileList() const;
    QVariantList addableList() const;
    QStringList walkList() const;
    int positionValue() const { return position() ? static_cast<int>(*position()) : -1; }
    int announcements() const { return m_announcements; }

    Defaults& m_defaults;
    std::optional<PhotoDetail> m_detail;
    std::vector<PhotoFile> m_files;
    std::vector<AddableTag> m_addable;
    std::vector<std::string> m_walk;
    bool m_always = false;
    int m_announcements = 0;
};

}  // namespace tambri
