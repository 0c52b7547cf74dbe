// One photo's histogram at a time for the views, read once and kept; a photo whose histogram was
// not there yet is looked for again at every refresh, and its arrival counted so views redraw.
#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "link/histogram.h"

namespace tambri {

class HistogramModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int arrivals READ arrivals NOTIFY arrivalsChanged)

public:
    using QObject::QObject;

    // Reads a photo's histogram; none until start-up installs the library's reader.
    std::function<std::optional<Histogram>(const std::string& uuid)> read = [](const std::string&) {
        return std::optional<Histogram>();
    };

    // The photo's histogram: the kept answer (also a miss) for the last photo asked, else read.
    std::optional<Histogram> histogram(const std::string& uuid);
    // Looks again for a kept miss.
    void reread();
    int arrivals() const { return m_arrivals; }

signals:
    void arrivalsChanged();

private:
    std::optional<std::pair<std::string, std::optional<Histogram>>> m_last;
    int m_arrivals = 0;
};

}  // namespace tambri
