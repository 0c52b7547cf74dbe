/*
 * Draws a histogram and puts its clipping into words, through free functions that take the
 * histogram and an item that looks it up. HistogramPlot's setters emit changed() on a real change,
 * which both renews the QML properties and schedules a repaint. paint() and help() ask current()
 * each time, so no histogram is cached here, and a missing one leaves the canvas empty and the
 * help blank.
 */
#include "shell/histogram_plot.h"

#include <QPainterPath>

#include <algorithm>

namespace tambri {

namespace HistogramInks {

QColor well(bool dark) { return dark ? QColor(38, 40, 43) : QColor(200, 203, 208); }

// Compares whole vectors, so the order matters: {0, 1} gives yellow, while {1, 0} would fall
// through to the near-white meant for all three channels.
QColor clip(const std::vector<int>& channels) {
    if (channels == std::vector<int>{0})
        return {255, 90, 82};
    if (channels == std::vector<int>{1})
        return {78, 196, 106};
    if (channels == std::vector<int>{2})
        return {106, 155, 255};
    if (channels == std::vector<int>{0, 1})
        return {240, 207, 58};
    if (channels == std::vector<int>{0, 2})
        return {240, 90, 210};
    if (channels == std::vector<int>{1, 2})
        return {60, 200, 224};
    return {245, 245, 247};
}

}  // namespace HistogramInks

namespace {

const QColor kFills[3] = {QColor(179, 58, 58), QColor(47, 154, 63), QColor(58, 95, 204)};

}  // namespace

// The leading space lets histogramHelp() append the sentence as it is, and no channels add
// nothing. Three channels return early, so " and " joins two names at most. Channel numbers index
// the name table and must lie in 0 to 2.
QString histogramSaid(const QString& place, const std::vector<int>& channels) {
    if (channels.empty())
        return {};
    if (channels.size() == 3)
        return " " + place + " clipped.";
    static const char* names[3] = {"red", "green", "blue"};
    QStringList named;
    for (const int channel : channels)
        named << names[channel];
    return " " + place + " clipped in " + named.join(" and ") + ".";
}

QString histogramHelp(const Histogram& histogram) {
    return "Shadows on the left, highlights on the right." + histogramSaid("Shadows", histogram.clipped(0)) +
           histogramSaid("Highlights", histogram.clipped(255));
}

void plotHistogram(QPainter& painter, QSizeF size, const Histogram& histogram, bool dark) {
    const double w = size.width(), h = size.height();
    const double peak = double(histogram.peak());
    // Bin 0 lies on the left edge and bin 255 on the right; y grows downwards, so a zero count
    // sits at h. In a 510 x 100 area, bin 51 at half the peak lands on (102, 50). Counts above the
    // peak are held at the top edge.
    const auto point = [&](int bin, int64_t count) {
        return QPointF(w * bin / 255.0, h - h * std::min(double(count) / peak, 1.0));
    };
    painter.setRenderHint(QPainter::Antialiasing);
    // The channels in a layer of their own, adding up where they overlap.
    QImage layer(std::max(1, int(std::ceil(w))), std::max(1, int(std::ceil(h))), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // Ends with its block, so that it has let go of the layer before drawImage reads it.
        QPainter channels(&layer);
        channels.setRenderHint(QPainter::Antialiasing);
        // Adding on a transparent layer keeps the background out of the sum. Where red and green
        // overlap, (179, 58, 58) and (47, 154, 63) give (226, 212, 121).
        channels.setCompositionMode(QPainter::CompositionMode_Plus);
        channels.setPen(Qt::NoPen);
        for (size_t c = 0; c < 3; ++c) {
            // Starts and ends on the baseline, so that the closed shape is the area under the
            // curve.
            QPainterPath path(QPointF(0, h));
            for (int bin = 0; bin < 256; ++bin)
                path.lineTo(point(bin, histogram.channels[c][size_t(bin)]));
            path.lineTo(w, h);
            path.closeSubpath();
            path.setFillRule(Qt::WindingFill);
            channels.fillPath(path, kFills[c]);
        }
    }
    painter.drawImage(QPointF(0, 0), layer);

    QPainterPath luma(point(0, histogram.luma[0]));
    for (int bin = 1; bin < 256; ++bin)
        luma.lineTo(point(bin, histogram.luma[size_t(bin)]));
    QPen pen(dark ? QColor(255, 255, 255, 204) : QColor(0, 0, 0, 179), 1.25, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(luma);

    painter.setPen(Qt::NoPen);
    // Each triangle is 10 wide: the left one spans 3 to 13 and the right one w - 13 to w - 3, both
    // 3 away from their edge.
    for (const auto& [bin, x0] : {std::pair{0, 3.0}, std::pair{255, w - 13}}) {
        const std::vector<int> clipped = histogram.clipped(bin);
        if (clipped.empty())
            continue;
        const QPointF corners[3] = {{x0 + 5, 3}, {x0 + 10, 11}, {x0, 11}};
        painter.setBrush(HistogramInks::clip(clipped));
        painter.drawPolygon(corners, 3);
    }
}

HistogramPlot::HistogramPlot(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &HistogramPlot::changed, this, [this] { update(); });
}

void HistogramPlot::setHistograms(QObject* histograms) {
    // An object of another type becomes null here, and so clears the model just as null does.
    auto* model = qobject_cast<HistogramModel*>(histograms);
    if (model == m_histograms)
        return;
    // The former model's arrivals must no longer redraw this item.
    if (m_histograms)
        disconnect(m_histograms, nullptr, this, nullptr);
    m_histograms = model;
    if (model)  // a histogram that arrives later redraws the strip
        connect(model, &HistogramModel::arrivalsChanged, this, &HistogramPlot::changed);
    emit changed();
}

void HistogramPlot::setUuid(const QString& uuid) {
    if (uuid == m_uuid)
        return;
    m_uuid = uuid;
    emit changed();
}

void HistogramPlot::setDark(bool dark) {
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit changed();
}

std::optional<Histogram> HistogramPlot::current() const {
    // The QPointer turns null by itself when the model is destroyed.
    if (!m_histograms || m_uuid.isEmpty())
        return std::nullopt;
    return m_histograms->histogram(m_uuid.toStdString());
}

QString HistogramPlot::help() const {
    const std::optional<Histogram> histogram = current();
    return histogram ? histogramHelp(*histogram) : QString();
}

void HistogramPlot::paint(QPainter* painter) {
    if (const std::optional<Histogram> histogram = current())
        plotHistogram(*painter, size(), *histogram, m_dark);
}

}  // namespace tambri
