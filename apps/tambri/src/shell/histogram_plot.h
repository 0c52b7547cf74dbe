// One photo's histogram drawn for the histogram strip: the red, green and blue channels as filled
// curves that add up where they overlap, the luma as a line over them, and a triangle at either end
// where channels are clipped; with the help text that names the clipped channels.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>

#include <optional>
#include <vector>

#include "link/histogram.h"
#include "model/histogram_model.h"

namespace tambri {

namespace HistogramInks {

QColor well(bool dark);
// The colour of a clipping mark for the clipped channels (0 red, 1 green, 2 blue, ascending).
QColor clip(const std::vector<int>& channels);

}  // namespace HistogramInks

// " Shadows clipped in red and blue.", " Highlights clipped.", or "" for no channels.
QString histogramSaid(const QString& place, const std::vector<int>& channels);
// "Shadows on the left, highlights on the right." and what is clipped at either end.
QString histogramHelp(const Histogram& histogram);
// Draws the plot into a w x h area at the painter's origin.
void plotHistogram(QPainter& painter, QSizeF size, const Histogram& histogram, bool dark);

// The strip's canvas: the histogram of `uuid` from the shared histogram model, drawn as above.
class HistogramPlot : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QObject* histograms READ histograms WRITE setHistograms NOTIFY changed)
    Q_PROPERTY(QString uuid READ uuid WRITE setUuid NOTIFY changed)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString help READ help NOTIFY changed)

public:
    explicit HistogramPlot(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QObject* histograms() const { return m_histograms; }
    void setHistograms(QObject* histograms);
    QString uuid() const { return m_uuid; }
    void setUuid(const QString& uuid);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    bool available() const { return current().has_value(); }
    QString help() const;

signals:
    void changed();

private:
    std::optional<Histogram> current() const;

    QPointer<HistogramModel> m_histograms;
    QString m_uuid;
    bool m_dark = false;
};

}  // namespace tambri
