// Hover, selection and reveal, each announced only when it changes.
#include "model/preview_focus.h"

#include <algorithm>

namespace tambri {

namespace {

// Stores the value before emitting, so a handler that reads the property sees the new one. An
// equal value returns early, which also ends a loop of handlers setting the same value back.
template <typename Signal>
void assign(PreviewFocus* focus, std::optional<std::string>& field, std::optional<std::string> value, Signal changed) {
    if (field == value)
        return;
    field = std::move(value);
    emit(focus->*changed)();
}

}  // namespace

void PreviewFocus::setSelected(std::optional<std::string> uuid) {
    assign(this, m_selected, std::move(uuid), &PreviewFocus::selectedChanged);
}

void PreviewFocus::setReveal(std::optional<std::string> uuid) {
    assign(this, m_reveal, std::move(uuid), &PreviewFocus::revealChanged);
}

void PreviewFocus::setHovered(std::optional<std::string> uuid) {
    assign(this, m_hovered, std::move(uuid), &PreviewFocus::hoveredChanged);
}

// Leaving clears the hover only while that row still holds it. When the pointer goes from a to b
// and b's enter comes first, a's late leave finds b and changes nothing.
void PreviewFocus::hover(const QString& uuid, bool inside) {
    const std::string row = uuid.toStdString();
    if (inside)
        setHovered(row);
    else if (m_hovered == row)
        setHovered(std::nullopt);
}

void PreviewFocus::keepOnly(const std::set<std::string>& shown) {
    if (m_selected && !shown.count(*m_selected))
        setSelected(std::nullopt);
    if (m_hovered && !shown.count(*m_hovered))
        setHovered(std::nullopt);
}

// With no selection, or one that is not in shown, the first row is taken whatever the sign of by.
// With 5 rows and index 4 selected, a step of 1 gives 5 and returns with nothing changed.
void PreviewFocus::step(int64_t by, const std::vector<std::string>& shown) {
    if (shown.empty())
        return;
    const auto at = m_selected ? std::find(shown.begin(), shown.end(), *m_selected) : shown.end();
    std::string target;
    if (at == shown.end()) {
        target = shown.front();
    } else {
        const int64_t index = (at - shown.begin()) + by;
        if (index < 0 || index >= static_cast<int64_t>(shown.size()))
            return;
        target = shown[static_cast<size_t>(index)];
    }
    setSelected(target);
    setReveal(target);
}

}  // namespace tambri
