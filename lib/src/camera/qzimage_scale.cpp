// Area-averaging shrink: one pass per destination row over one row accumulator of doubles, reading
// source rows in order through a callback, so a decoder can feed it without holding the picture.
// The column weights are the same for every row, so they are worked out once; each value comes out
// exactly as the per-pixel formula gives it.
#include "camera/qzimage_scale.h"

#include <algorithm>
#include <cmath>

namespace qz {

namespace {

// The source cells [first, first + weights.size()) that cover destination cell i, and how much.
struct Span {
    uint32_t first = 0;
    std::vector<double> weights;
};

// The cells of a source of `from` cells that fall in each of `to` destination cells of size
// scale = from / to, with the covered part of each as its weight.
std::vector<Span> coverage(uint32_t from, uint32_t to, double scale) {
    std::vector<Span> spans(to);
    for (uint32_t i = 0; i < to; ++i) {
        const double start = scale * i;
        const double end = scale * (i + 1);
        Span& span = spans[i];
        span.first = uint32_t(std::floor(start));
        for (uint32_t k = span.first; k < from && end > k; ++k)
            span.weights.push_back(std::min(end, double(k) + 1) - std::max(start, double(k)));
    }
    return spans;
}

}  // namespace

std::vector<uint8_t> shrinkRgb(ByteSpan source, uint32_t W, uint32_t H, uint32_t w, uint32_t h) {
    if (source.size() < size_t(W) * H * 3) return {};
    const size_t rowBytes = size_t(W) * 3;
    return shrinkRgbRows([&](uint32_t j) { return source.data() + j * rowBytes; }, W, H, w, h);
}

std::vector<uint8_t> shrinkRgbRows(const std::function<const uint8_t*(uint32_t j)>& sourceRow, uint32_t W,
                                   uint32_t H, uint32_t w, uint32_t h) {
    if (w == 0 || h == 0 || W == 0 || H == 0) return {};
    const double sx = double(W) / w;
    const double sy = double(H) / h;
    const double area = sx * sy;
    const std::vector<Span> columns = coverage(W, w, sx);
    const std::vector<Span> rows = coverage(H, h, sy);
    const size_t rowBytes = size_t(W) * 3;

    std::vector<uint8_t> out(size_t(w) * h * 3);
    std::vector<double> accumulator(rowBytes);
    for (uint32_t r = 0; r < h; ++r) {
        std::fill(accumulator.begin(), accumulator.end(), 0.0);
        const Span& rowSpan = rows[r];
        for (size_t j = 0; j < rowSpan.weights.size(); ++j) {
            const double weight = rowSpan.weights[j];
            const uint8_t* line = sourceRow(uint32_t(rowSpan.first + j));
            if (!line) return {};
            for (size_t x = 0; x < rowBytes; ++x) accumulator[x] += weight * line[x];
        }
        uint8_t* target = out.data() + size_t(r) * w * 3;
        for (uint32_t c = 0; c < w; ++c) {
            const Span& columnSpan = columns[c];
            double sum[3] = {0, 0, 0};
            const double* cell = accumulator.data() + size_t(columnSpan.first) * 3;
            for (size_t k = 0; k < columnSpan.weights.size(); ++k)
                for (int channel = 0; channel < 3; ++channel)
                    sum[channel] += columnSpan.weights[k] * cell[k * 3 + channel];
            for (int channel = 0; channel < 3; ++channel)
                target[c * 3 + channel] = uint8_t(std::clamp(sum[channel] / area + 0.5, 0.0, 255.0));
        }
    }
    return out;
}

}  // namespace qz
