// The histogram plot painted into an image and sampled: fills adding up, the luma line, clipping
// triangles by channel, the peak from the inner bins; the help text; the marked text's ranges.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "shell/histogram_plot.h"
#include "shell/marked.h"

namespace tambri {
namespace {

constexpr int kW = 256, kH = 52;

QImage paint(const Histogram& histogram, bool dark) {
    QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
    image.fill(HistogramInks::well(dark));
    QPainter painter(&image);
    plotHistogram(painter, QSizeF(kW, kH), histogram, dark);
    return image;
}

// Every bin of a channel at n.
void flat(Histogram& h, int channel, int64_t n) {
    for (auto& count : h.channels[size_t(channel)])
        count = n;
}

bool near(QRgb pixel, int r, int g, int b, int slack = 3) {
    return std::abs(qRed(pixel) - r) <= slack && std::abs(qGreen(pixel) - g) <= slack && std::abs(qBlue(pixel) - b) <= slack;
}

TEST(HistogramPlotTest, TheWellTheFillsAndTheirSum) {
    EXPECT_EQ(HistogramInks::well(false), QColor(200, 203, 208));
    EXPECT_EQ(HistogramInks::well(true), QColor(38, 40, 43));
    Histogram h;
    h.total = 1'000'000;
    flat(h, 0, 100);
    flat(h, 1, 100);
    const QImage image = paint(h, true);
    // Red over green, added in their own layer: about (226, 212, 121), whatever the well.
    EXPECT_TRUE(near(image.pixel(128, 40), 226, 212, 121)) << std::hex << image.pixel(128, 40);
}

TEST(HistogramPlotTest, ClippingMarksByChannel) {
    struct Case {
        std::vector<int> channels;
        QColor colour;
    };
    const std::vector<Case> cases = {
        {{0}, {255, 90, 82}},       {{1}, {78, 196, 106}},      {{2}, {106, 155, 255}},
        {{0, 1}, {240, 207, 58}},   {{0, 2}, {240, 90, 210}},   {{1, 2}, {60, 200, 224}},
        {{0, 1, 2}, {245, 245, 247}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HistogramInks::clip(c.channels), c.colour);
        Histogram h;
        h.total = 1'000'000;
        for (const int channel : c.channels)
            h.channels[size_t(channel)][0] = h.channels[size_t(channel)][255] = 500'000;
        const QImage image = paint(h, false);
        // Inside both triangles: apex at (x0 + 5, 3), base at y 11.
        EXPECT_TRUE(near(image.pixel(8, 9), c.colour.red(), c.colour.green(), c.colour.blue(), 8)) << c.channels.size();
        EXPECT_TRUE(near(image.pixel(kW - 8, 9), c.colour.red(), c.colour.green(), c.colour.blue(), 8));
    }

    // A thousandth of the total is not clipped; one more count is.
    Histogram h;
    h.total = 1'000'000;
    h.channels[0][0] = 1000;
    EXPECT_FALSE(near(paint(h, false).pixel(8, 9), 255, 90, 82, 8));
    h.channels[0][0] = 1001;
    EXPECT_TRUE(near(paint(h, false).pixel(8, 9), 255, 90, 82, 8));
}

TEST(HistogramPlotTest, ThePeakComesFromTheInnerBins) {
    Histogram h;
    h.total = 1'000'000;
    flat(h, 2, 10);
    h.channels[2][0] = h.channels[2][255] = 900'000;  // the ends, clamped to the top
    const QImage image = paint(h, false);
    // The middle fills the height: blue near the top in the middle.
    EXPECT_TRUE(near(image.pixel(128, 2), 58, 95, 204, 10)) << std::hex << image.pixel(128, 2);
}

TEST(HistogramPlotTest, TheHelpTextNamesTheClippedChannels) {
    Histogram h;
    h.total = 1'000'000;
    EXPECT_EQ(histogramHelp(h), "Shadows on the left, highlights on the right.");
    h.channels[0][0] = h.channels[2][0] = 5000;
    for (auto& channel : h.channels)
        channel[255] = 5000;
    EXPECT_EQ(histogramHelp(h),
              "Shadows on the left, highlights on the right. Shadows clipped in red and blue. Highlights clipped.");
    EXPECT_EQ(histogramSaid("Shadows", {1}), " Shadows clipped in green.");
    EXPECT_EQ(histogramSaid("Shadows", {}), "");
}

TEST(MarkedTest, EveryOccurrenceAnyCaseAndNoMarkupFromTheText) {
    using Ranges = std::vector<std::pair<qsizetype, qsizetype>>;
    EXPECT_EQ(markedRanges("aaaa", "aa"), (Ranges{{0, 2}, {2, 2}}));
    EXPECT_EQ(markedRanges("Wedding in WEDDING town", "wedding"), (Ranges{{0, 7}, {11, 7}}));
    EXPECT_TRUE(markedRanges("abc", "").empty());
    const QString html = markedHtml("<b>Fish & Chips</b>", "&", QColor(255, 221, 0));
    EXPECT_EQ(html, "&lt;b&gt;Fish <span style=\"background-color:#ffdd00;color:#000000\">&amp;</span> Chips&lt;/b&gt;");
    EXPECT_EQ(markedHtml("a<b>", "<B>", Qt::yellow),
              "a<span style=\"background-color:#ffff00;color:#000000\">&lt;b&gt;</span>");
}

}  // namespace
}  // namespace tambri
