// The photo page's content, compared before it is published.
#include "model/photo_page_model.h"

#include <algorithm>

#include "model/photo_page_items.h"
#include "model/row_items.h"

namespace tambri {

namespace {

constexpr const char* kAlwaysKey = "photoAlwaysDisplay";

}  // namespace

// With no stored choice the flag starts as false.
PhotoPageModel::PhotoPageModel(Defaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_always(defaults.storedFlag(kAlwaysKey).value_or(false)) {
    // The position is computed from the detail and the walk, so a change to either announces it,
    // even when the number comes out the same.
    connect(this, &PhotoPageModel::detailChanged, this, &PhotoPageModel::positionChanged);
    connect(this, &PhotoPageModel::walkChanged, this, &PhotoPageModel::positionChanged);
    // Connected here, before a view can connect, and Qt calls slots in connection order. A binding
    // on announcements therefore reads the raised count when changed reaches it.
    connect(this, &PhotoPageModel::changed, this, [this] { ++m_announcements; });
}

void PhotoPageModel::show(const PhotoDetail& detail, const std::vector<PhotoFile>& files,
                          const std::vector<AddableTag>& addable) {
    // The new value is stored before its signal goes out, because a directly connected slot reads
    // it back through the getters at once.
    if (m_detail != detail) {
        m_detail = detail;
        emit detailChanged();
    }
    if (m_files != files) {
        m_files = files;
        emit filesChanged();
    }
    if (m_addable != addable) {
        m_addable = addable;
        emit addableChanged();
    }
}

// All four are emptied before the first signal, so no listener sees a half-cleared page. The
// signals go out even when the page was already empty.
void PhotoPageModel::clear() {
    m_detail.reset();
    m_files.clear();
    m_addable.clear();
    m_walk.clear();
    emit detailChanged();
    emit filesChanged();
    emit addableChanged();
    emit walkChanged();
}

void PhotoPageModel::setWalk(std::vector<std::string> walk) {
    m_walk = std::move(walk);
    emit walkChanged();
}

std::optional<size_t> PhotoPageModel::position() const {
    if (!m_detail)
        return std::nullopt;
    // With a walk of a, b, c and b shown this gives 1. A shown photo outside the walk has no
    // position, which QML reads as -1.
    const auto found = std::find(m_walk.begin(), m_walk.end(), m_detail->uuid);
    return found == m_walk.end() ? std::nullopt : std::optional(static_cast<size_t>(found - m_walk.begin()));
}

void PhotoPageModel::setAlways(bool always) {
    if (always != m_always) {
        m_always = always;
        emit alwaysChanged();
    }
    m_defaults.setFlag(kAlwaysKey, always);
}

QVariant PhotoPageModel::detailValue() const {
    return m_detail ? QVariant::fromValue(PhotoDetailItem{*m_detail}) : QVariant();
}

QVariant PhotoPageModel::frameValue() const {
    return m_detail ? QVariant::fromValue(LiveFrameItem{LiveFrame::fromDetail(*m_detail)}) : QVariant();
}

QVariantList PhotoPageModel::fileList() const { return itemsOf<PhotoFileItem>(m_files); }

QVariantList PhotoPageModel::addableList() const { return addableItems(m_addable); }

QStringList PhotoPageModel::walkList() const { return textsOf(m_walk); }

}  // namespace tambri
