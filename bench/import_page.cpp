// The import page model over a card of 20,000 objects: a full load and a re-arrangement in each
// order and with a typed needle, and a patch of 20 changed objects side by side with the full load
// of the same list that it spares. Prints the patch-to-load ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "model/import_model.h"
#include "run_benchmarks.h"

namespace {

using tambri::ImportModel;
using tambri::ImportObject;
using tambri::ImportState;

// Two limits hang on this count. In card(), 19,999 * 104,729 = 2,094,475,271 still fits a 32-bit
// int, and past 20,506 objects that product overflows. changedOf() steps by kObjects / kChanged =
// 1,000, so its last index is 19,001.
constexpr int kObjects = 20000;
constexpr int kChanged = 20;

// Work posted for the main thread runs when the benchmark says so.
class HandScheduler : public tambri::Scheduler {
public:
    Clock::time_point now() override { return Clock::now(); }
    void post(QObject*, std::function<void()> work) override { m_posted.push_back(std::move(work)); }
    // The delay is dropped: delayed work joins the same queue as posted work and runs in the order
    // it came.
    void after(std::chrono::duration<double>, QObject*, std::function<void()> work) override {
        m_posted.push_back(std::move(work));
    }
    void run() {
        std::vector<std::function<void()>> work;
        // The queue is emptied before the work runs, so work that posts more adds to a fresh
        // m_posted, left for the next run(), and does not disturb the loop.
        work.swap(m_posted);
        for (auto& w : work)
            w();
    }

private:
    std::vector<std::function<void()>> m_posted;
};

std::vector<ImportObject> card() {
    std::vector<ImportObject> objects;
    objects.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i) {
        const bool raw = i % 3 == 0;
        // 7919 shares no factor with 20,000, so the numbers are a shuffle of 100000 to 119999
        // without repeats, and list order is not name order.
        const std::string stem = (i % 2 ? "DSC_" : "IMG_") + std::to_string(100000 + (i * 7919) % kObjects);
        // The first field is the index as text; the full-load comparisons turn object.key back
        // into a position with it. Object 3, for example, is DSC_103757.CR3 in DCIM/100, paired
        // with DSC_103757.JPG. The time field falls by 1,000,000 per object, so object 0 is the
        // newest.
        tambri::Row row = {std::to_string(i), "cam", "DCIM/" + std::to_string(100 + i / 999), stem + (raw ? ".CR3" : ".JPG"),
                           "1", std::to_string(1'000'000 + (i * 104729) % 9'000'000),
                           std::to_string(1'700'000'000'000'000 - int64_t{i} * 1'000'000), "6000", "4000",
                           i % 5 == 0 ? "imported" : "new", "", raw ? stem + ".JPG" : "", raw ? "2500000" : "0"};
        objects.push_back(ImportObject::fromRow(row));
    }
    return objects;
}

// The model is built from the other two members, so they are declared first: they exist before it
// and are destroyed after it.
struct Page {
    tambri::MemoryDefaults defaults;
    HandScheduler scheduler;
    ImportModel model{defaults, scheduler};
};

void Load(benchmark::State& state) {
    const std::vector<ImportObject> objects = card();
    Page page;
    page.model.setOrder(static_cast<ImportModel::Order>(state.range(0)));
    for (auto _ : state)
        page.model.load(objects);
    state.SetItemsProcessed(state.iterations() * kObjects);
}

void ArrangeByOrder(benchmark::State& state) {
    Page page;
    page.model.load(card());
    const auto order = static_cast<ImportModel::Order>(state.range(0));
    for (auto _ : state) {
        // Going back to newest gives the next call an order to change from; the measured time
        // covers both calls.
        page.model.setOrder(ImportModel::Order::newest);
        page.model.setOrder(order);
    }
}

void ArrangeWithNeedle(benchmark::State& state) {
    Page page;
    page.model.load(card());
    page.model.setOrder(static_cast<ImportModel::Order>(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        // Every stem starts with DSC_1 or IMG_1, by odd or even index, so apart from case the two
        // needles select opposite halves of 10,000 objects.
        page.model.setNeedle((flip = !flip) ? "dsc_1" : "img_1");
        // Work the model has posted runs inside the timed loop, so its cost counts.
        page.scheduler.run();
    }
}

// The objects a run changes: 20 spread over the card, from new to imported and back.
std::vector<ImportObject> changedOf(const std::vector<ImportObject>& objects, bool imported) {
    std::vector<ImportObject> changed;
    for (int i = 0; i < kChanged; ++i) {
        // Indices 1, 1001, 2001 and so on leave 1 when divided by 5, so card() made all of these
        // objects new. The fresh list therefore restores the original state.
        ImportObject object = objects[size_t(i) * (kObjects / kChanged) + 1];
        object.state = imported ? ImportState::imported : ImportState::newObject;
        changed.push_back(object);
    }
    return changed;
}

void Patch20(benchmark::State& state) {
    const std::vector<ImportObject> objects = card();
    // Both lists are built before timing. Alternating them, imported first, makes each patch carry
    // states opposite to those of the one before.
    const std::vector<ImportObject> imported = changedOf(objects, true), fresh = changedOf(objects, false);
    Page page;
    page.model.load(objects);
    bool flip = false;
    for (auto _ : state)
        benchmark::DoNotOptimize(page.model.patch((flip = !flip) ? imported : fresh));
}

// The same change as a full load of the list, which the patch spares.
void FullLoadFor20(benchmark::State& state) {
    // withFresh copies the card before the loop below overwrites 20 entries of withImported, so
    // the two lists differ in just those.
    std::vector<ImportObject> withImported = card(), withFresh = withImported;
    for (const ImportObject& object : changedOf(withImported, true))
        withImported[std::stoul(object.key)] = object;
    Page page;
    page.model.load(withFresh);
    bool flip = false;
    for (auto _ : state)
        page.model.load((flip = !flip) ? withImported : withFresh);
}

void orders(benchmark::internal::Benchmark* b) {
    // The numbers are cast straight to ImportModel::Order, so this range must follow that enum.
    for (int order = 0; order <= 3; ++order)
        b->Arg(order);
    b->ArgName("order");
}

BENCHMARK(Load)->Apply(orders)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrangeByOrder)->Apply(orders)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrangeWithNeedle)->Apply(orders)->Unit(benchmark::kMillisecond);
BENCHMARK(Patch20)->Unit(benchmark::kMicrosecond);
BENCHMARK(FullLoadFor20)->Unit(benchmark::kMicrosecond);

// Times one operation as the median of runs.
double medianMicros(const std::function<void()>& operation, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        operation();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Needs at least one run. An odd count gives the true middle, index 100 of 201; an even one
    // gives the upper of the two middle times.
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int status = qz::bench::runBenchmarks();
    benchmark::Shutdown();

    const std::vector<ImportObject> objects = card();
    const std::vector<ImportObject> imported = changedOf(objects, true), fresh = changedOf(objects, false);
    std::vector<ImportObject> withImported = objects;
    for (const ImportObject& object : imported)
        withImported[std::stoul(object.key)] = object;
    // Separate pages keep the two measurements apart: each starts from the original card and
    // alternates with its own flag.
    Page patched, loaded;
    patched.model.load(objects);
    loaded.model.load(objects);
    bool flip = false, flop = false;
    const double patch = medianMicros([&] { patched.model.patch((flip = !flip) ? imported : fresh); }, 201);
    const double load = medianMicros([&] { loaded.model.load((flop = !flop) ? withImported : objects); }, 21);
    std::printf("20 of 20,000 objects changed: patch %.0f us, full load %.0f us\n", patch, load);
    std::printf("patch / full load (lower is better):  %.4fx (no goal set)\n", patch / load);
    return status;
}
