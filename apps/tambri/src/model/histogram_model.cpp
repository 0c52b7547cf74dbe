/*
 * Keeps one photo's answer, a miss included, so asking for that photo again costs no read until
 * reread() or another photo replaces it.
 */
#include "model/histogram_model.h"

namespace tambri {

std::optional<Histogram> HistogramModel::histogram(const std::string& uuid) {
    if (m_last && m_last->first == uuid)
        return m_last->second;
    m_last = {uuid, read(uuid)};
    return m_last->second;
}

void HistogramModel::reread() {
    if (!m_last || m_last->second)
        return;
    std::optional<Histogram> found = read(m_last->first);
    if (!found)
        return;
    m_last->second = std::move(found);
    ++m_arrivals;
    emit arrivalsChanged();
}

}  // namespace tambri
