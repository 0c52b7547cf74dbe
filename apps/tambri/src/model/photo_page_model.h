// What the page of one photo shows: its detail, stored files and the tags that can be put on it,
// the photos the arrow keys walk through, and whether its viewing copy is fetched by itself.
#pragma once

#include <QObject>

#include <optional>
#include <string>
#include <vector>

#include "link/defaults.h"
#include "link/photo_rows.h"

namespace tambri {

class PhotoPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool always READ always WRITE setAlways NOTIFY alwaysChanged)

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
    // Something the page reads besides its fields changed (an ask was sent or ran out).
    void changed();

private:
    Defaults& m_defaults;
    std::optional<PhotoDetail> m_detail;
    std::vector<PhotoFile> m_files;
    std::vector<AddableTag> m_addable;
    std::vector<std::string> m_walk;
    bool m_always = false;
};

}  // namespace tambri
