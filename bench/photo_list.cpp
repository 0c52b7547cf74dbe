// The Photos page's list over 20,000 library rows: a re-read applied to the keyed list by key (one
// rating changed; the order reversed), next to a model reset of the same rows. The reset costs the
// model next to nothing; its price is paid by the view, which rebuilds every visible delegate and
// loses the scroll position and the hover. Prints each apply-to-reset ratio.
#include <benchmark/benchmark.h>

#include <QAbstractListModel>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "model/row_items.h"
#include "run_benchmarks.h"
#include "shell/keyed_list.h"

namespace {

constexpr int kRows = 20000;

std::vector<tambri::PhotoRow> libraryRows() {
    std::vector<tambri::PhotoRow> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "0190f3a2-0000-7000-8000-%012d", i);
        rows[size_t(i)].uuid = uuid;
        rows[size_t(i)].storedName = "TB_" + std::to_string(i) + ".jpg";
        rows[size_t(i)].cameraModel = "Virtual Camera";
        rows[size_t(i)].capturedAt = 1'700'000'000'000'000 + i;
        rows[size_t(i)].width = 6000;
        rows[size_t(i)].height = 4000;
    }
    return rows;
}

// The whole list replaced at once: what a plain list model does on every re-read.
class ResetList : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& = {}) const override { return int(m_items.size()); }
    QVariant data(const QModelIndex& index, int) const override { return m_items.value(index.row()); }
    void setItems(const QVariantList& items) {
        beginResetModel();
        m_items = items;
        endResetModel();
    }

private:
    QVariantList m_items;
};

// The page's items after a re-read that changed one rating, or reversed the order.
QVariantList reread(bool reverse) {
    std::vector<tambri::PhotoRow> rows = libraryRows();
    rows[kRows / 2].rating = 4;
    if (reverse)
        std::reverse(rows.begin(), rows.end());
    return tambri::itemsOf<tambri::PhotoRowItem>(rows);
}

void applyByKey(benchmark::State& state) {
    const bool reverse = state.range(0) != 0;
    const QVariantList before = tambri::itemsOf<tambri::PhotoRowItem>(libraryRows());
    const QVariantList after = reread(reverse);
    for (auto _ : state) {
        state.PauseTiming();
        tambri::KeyedList list;
        list.setItems(before);
        state.ResumeTiming();
        list.setItems(after);
        benchmark::DoNotOptimize(list.count());
    }
}

void resetModel(benchmark::State& state) {
    const bool reverse = state.range(0) != 0;
    const QVariantList before = tambri::itemsOf<tambri::PhotoRowItem>(libraryRows());
    const QVariantList after = reread(reverse);
    for (auto _ : state) {
        state.PauseTiming();
        ResetList list;
        list.setItems(before);
        state.ResumeTiming();
        list.setItems(after);
        benchmark::DoNotOptimize(list.rowCount());
    }
}

BENCHMARK(applyByKey)->Arg(0)->Arg(1)->ArgName("reversed")->Unit(benchmark::kMillisecond);
BENCHMARK(resetModel)->Arg(0)->Arg(1)->ArgName("reversed")->Unit(benchmark::kMillisecond);

// Reports each apply's time against the reset's, from the runs' real times.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const int reversed = name.find("reversed:1") != std::string::npos;
            (name.rfind("applyByKey", 0) == 0 ? m_apply : m_reset)[reversed] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (int reversed = 0; reversed < 2; ++reversed)
            if (m_reset[reversed] > 0)
                std::printf("%s, applied by key / model reset:  %.2fx (no goal set)\n",
                            reversed ? "order reversed" : "one rating changed", m_apply[reversed] / m_reset[reversed]);
    }

private:
    double m_apply[2] = {0, 0};
    double m_reset[2] = {0, 0};
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    const int status = qz::bench::runBenchmarks(&reporter);
    benchmark::Shutdown();
    return status;
}
