// Staging a 300 MB release: our unpacking and checking of the archive (the signature, libarchive's
// unpack refusing unsafe members, every file against the signed manifest) next to `tar -xJf` of
// the same archive, in the same run; each reported as MB/s of the tree, then ours over tar's.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "release_pack.h"
#include "run_benchmarks.h"
#include "update/update_installer.h"
#include "update/update_signature.h"

namespace {

constexpr int kFiles = 30;
constexpr qint64 kFileBytes = 10'000'000;

struct Release {
    QString root;
    QString archive;
    QString installed;
    tambri::Updates::KeyPair keys = tambri::Updates::makeKeyPair();
    Release() {
        root = QString::fromStdString((std::filesystem::temp_directory_path() / "tambri_bench_unpack").string());
        QDir(root).removeRecursively();
        const QString tree = root + "/built";
        QDir().mkpath(tree + "/lib");
        std::mt19937_64 random(1);
        QByteArray bytes(kFileBytes, Qt::Uninitialized);
        for (int i = 0; i < kFiles; ++i) {
            for (auto& b : bytes)
                b = static_cast<char>(random() % 64);  // compressible a little, as programs are
            QFile file(tree + QStringLiteral("/lib/part%1.so").arg(i));
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
        }
        QDir().mkpath(tree + "/bin");
        QFile program(tree + "/bin/tambri");
        if (program.open(QIODevice::WriteOnly))
            program.write("#!/bin/sh\nexit 0\n");
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        tambri::Release::signTree(tree, "1.5.0", keys.secretKey);
        archive = root + "/tambri_1_5_0.tar.xz";
        tambri::Release::packTree(tree, archive, keys.secretKey);
        installed = root + "/Tambri/app";
        QDir().mkpath(installed);
        tambri::Release::signTree(installed, "1.4.2", keys.secretKey);
    }
    ~Release() { QDir(root).removeRecursively(); }
};

const Release& release() {
    static const Release made;
    return made;
}

// MB/s of each side's run, for the ratio printed after the runs; 0 until it ran.
double g_oursMegabytesPerSecond = 0;
double g_tarMegabytesPerSecond = 0;

// Runs the step once per iteration and reports MB/s of the tree, which it also returns.
template <typename Step>
double measure(benchmark::State& state, Step&& step) {
    const Release& made = release();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        step(made);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["MB/s"] = static_cast<double>(state.iterations()) * kFiles * kFileBytes / 1e6 / seconds;
    return state.counters["MB/s"];
}

void UnpackAndCheck(benchmark::State& state) {
    g_oursMegabytesPerSecond = measure(state, [&](const Release& made) {
        tambri::UpdateInstaller::Setup setup;
        setup.trust.publicKey = made.keys.publicKey;
        setup.trust.dataFolder = made.root + "/Tambri";
        setup.log = 2;
        const std::optional<QString> staged = tambri::UpdateInstaller::prepare(setup, made.archive, made.installed);
        if (!staged)
            state.SkipWithError("the release did not stage");
        else
            QDir(QFileInfo(*staged).absolutePath()).removeRecursively();
    });
}

void TarXJf(benchmark::State& state) {
    g_tarMegabytesPerSecond = measure(state, [&](const Release& made) {
        const QString into = made.root + "/tar";
        QDir().mkpath(into);
        const std::string command = "tar -xJf '" + made.archive.toStdString() + "' -C '" + into.toStdString() + "'";
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("tar failed");
        QDir(into).removeRecursively();
    });
}

}  // namespace

BENCHMARK(UnpackAndCheck)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(TarXJf)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const int status = qz::bench::runBenchmarks();
    benchmark::Shutdown();
    if (g_oursMegabytesPerSecond > 0 && g_tarMegabytesPerSecond > 0)
        std::printf("our unpack and check speed over tar -xJf's:  %.2fx (no goal set)\n",
                    g_oursMegabytesPerSecond / g_tarMegabytesPerSecond);
    return status;
}
