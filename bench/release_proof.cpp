// Proving a 300 MB release archive: our SHA-256 and our Ed25519ph signature check, both reading the
// file in 64 KiB pieces as the update worker does, next to the sha256sum program over the same
// file, in the same run; each reported as MB/s, then each of ours over sha256sum's.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "run_benchmarks.h"
#include "update/update_signature.h"

namespace {

constexpr qint64 kArchiveBytes = 300'000'000;

struct Archive {
    QString path;
    Archive() {
        path = QString::fromStdString((std::filesystem::temp_directory_path() / "tambri_bench_release.tar.xz").string());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        std::mt19937_64 random(1);
        QByteArray piece(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < kArchiveBytes; written += piece.size()) {
            for (auto& b : piece)
                b = static_cast<char>(random());
            file.write(piece.constData(), std::min<qint64>(piece.size(), kArchiveBytes - written));
        }
    }
    ~Archive() { QFile::remove(path); }
};

const Archive& archive() {
    static const Archive made;
    return made;
}

// MB/s of each run, for the ratios printed after the runs; 0 until it ran.
double g_sha256MegabytesPerSecond = 0;
double g_ed25519phMegabytesPerSecond = 0;
double g_sha256sumMegabytesPerSecond = 0;

// Runs the proof over the archive once per iteration and reports MB/s, which it also returns.
template <typename Proof>
double measure(benchmark::State& state, Proof&& proof) {
    const QString& path = archive().path;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        proof(path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["MB/s"] = static_cast<double>(state.iterations()) * kArchiveBytes / 1e6 / seconds;
    return state.counters["MB/s"];
}

void ReleaseSha256(benchmark::State& state) {
    g_sha256MegabytesPerSecond =
        measure(state, [](const QString& path) { benchmark::DoNotOptimize(tambri::Updates::sha256Of(path)); });
}

void ReleaseEd25519ph(benchmark::State& state) {
    const tambri::Updates::KeyPair keys = tambri::Updates::makeKeyPair();
    const QByteArray signature = tambri::Updates::signFile(archive().path, keys.secretKey).value_or("");
    g_ed25519phMegabytesPerSecond = measure(state, [&](const QString& path) {
        if (!tambri::Updates::fileSignatureFits(path, signature, keys.publicKey))
            state.SkipWithError("the signature did not fit");
    });
}

void Sha256sumProgram(benchmark::State& state) {
    g_sha256sumMegabytesPerSecond = measure(state, [&](const QString& path) {
        const std::string command = "sha256sum '" + path.toStdString() + "' > /dev/null";
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sha256sum failed");
    });
}

}  // namespace

BENCHMARK(ReleaseSha256)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReleaseEd25519ph)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Sha256sumProgram)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const int status = qz::bench::runBenchmarks();
    benchmark::Shutdown();
    const auto ratio = [](const char* what, double ours) {
        if (ours > 0 && g_sha256sumMegabytesPerSecond > 0)
            std::printf("%s  %.2fx (no goal set)\n", what, ours / g_sha256sumMegabytesPerSecond);
    };
    ratio("our SHA-256 speed over sha256sum's:", g_sha256MegabytesPerSecond);
    ratio("our Ed25519ph check speed over sha256sum's:", g_ed25519phMegabytesPerSecond);
    return status;
}
