// The import page's selection by click and Shift-click, and its counts.
#include <algorithm>

#include "model/formats.h"
#include "model/import_model.h"

namespace tambri {

namespace {

std::optional<size_t> positionOf(const std::vector<ImportObject>& objects, const std::string& key) {
    const auto found =
        std::find_if(objects.begin(), objects.end(), [&](const ImportObject& object) { return object.key == key; });
    return found == objects.end() ? std::nullopt : std::optional(static_cast<size_t>(found - objects.begin()));
}

}  // namespace

void ImportModel::touch(const std::string& key, bool run) {
    // A key that is not among the shown objects changes nothing, not even the anchor.
    const std::optional<size_t> touched = positionOf(m_shown, key);
    if (!touched)
        return;
    std::set<std::string> selected = m_selected;
    // The anchor is kept as a key and looked up afresh, so it survives a changed m_shown; once it
    // is no longer shown, a run falls through to the plain toggle below.
    const std::optional<size_t> from = run && m_anchor ? positionOf(m_shown, *m_anchor) : std::nullopt;
    if (from) {
        // A run only adds: what was selected before stays.
        for (size_t i = std::min(*from, *touched); i <= std::max(*from, *touched); ++i)
            if (importable(m_shown[i].state))
                selected.insert(m_shown[i].key);
    } else if (importable(m_shown[*touched].state)) {
        // erase returns 0 when the key was not selected, and only then is it inserted, which makes
        // this a toggle.
        if (!selected.erase(key))
            selected.insert(key);
    }
    // The anchor moves even to an object that cannot be imported: a run from position 2 to 5
    // leaves it at 5, so a run to 7 then covers 5 to 7.
    m_anchor = key;
    publishSelected(std::move(selected));
}

void ImportModel::clearSelection() {
    if (!m_selected.empty())
        publishSelected({});
}

std::string ImportModel::countText() const {
    // The noun follows the total, not the shown count: "1 of 12 photos".
    const std::string photos = m_all.size() == 1 ? " photo" : " photos";
    const std::string all = Formats::grouped(static_cast<int64_t>(m_all.size()));
    if (!narrowed())
        return all + photos;
    return Formats::grouped(static_cast<int64_t>(m_shown.size())) + " of " + all + photos;
}

bool ImportModel::narrowedForImport() const {
    return std::any_of(pills().begin(), pills().end(), [](const Pill& pill) { return pill.kind != Pill::Kind::importState; });
}

ImportModel::Figures ImportModel::wouldImport() const {
    Figures figures;
    const auto add = [&](const ImportObject& object) {
        ++figures.count;
        figures.bytes += object.bytes;
    };
    if (m_selected.empty()) {
        // With nothing selected, m_again is offered only once m_fresh is empty.
        figures.again = m_fresh.empty() && !m_again.empty();
        const std::vector<ImportObject>& would = figures.again ? m_again : m_fresh;
        std::for_each(would.begin(), would.end(), add);
        return figures;
    }
    // Goes through m_all, so a selected object that is not shown still counts.
    for (const ImportObject& object : m_all)
        if (m_selected.count(object.key))
            add(object);
    return figures;
}

}  // namespace tambri
