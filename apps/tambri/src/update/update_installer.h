// The installer mode of self-update: run in place of the application when the program starts with
// "--install-update". It waits for the application to quit, proves the staged copy (its signed
// manifest, every file, this computer's arch, no older version), makes sure the new copy starts,
// swaps it in for the install folder atomically keeping the replaced copy as "app.previous", and
// opens Tambri again. The same code prepares a staged copy from a downloaded archive inside the
// application. Every step writes a line, stamped in UTC, to the log.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "update/one_off_jobs.h"
#include "update/updates.h"

namespace tambri::UpdateInstaller {

struct Options {
    enum class Source { image, staged };
    Source source = Source::staged;
    QString path;  // the archive, or the staged copy (standardised, the links above it followed)
    QString app;   // the install folder to replace (standardised, the links above it followed)
    std::optional<pid_t> after;
    bool relaunch = false;
};

// What the installer trusts and how it reaches the world; tests hand their own.
struct Setup {
    Updates::Trust trust;
    int log = 1;  // the descriptor log lines go to
    std::chrono::milliseconds waitLimit{60'000};   // for the "--after" process
    std::chrono::milliseconds startLimit{60'000};  // for the new copy's "--self-check"
    // Swaps two paths atomically; false when the file system cannot.
    std::function<bool(const QString&, const QString&)> exchange;
    std::shared_ptr<OneOffJobs> jobs;  // opens Tambri again
    std::function<void()> duringWork;  // runs inside the install work (a test's slow install)
    // Called as the swap reaches each of its steps ("marked", "exchanged", "old moved", "new moved",
    // "checking", "checked", "undo"); a test's installer stops there to be killed.
    std::function<void(const QString& step)> atStep;
    // Told of every file and folder the installer has flushed to the disk (a test's count).
    std::function<void(const QString& path)> synced;
    // Runs the work while showing the installing window when it takes long; none: just runs it.
    std::function<bool(const std::function<bool()>&)> shownWhile;
};

inline constexpr const char* kUsage =
    "usage: Tambri --install-update (<image> | --staged <app>) --into <app> [--after <pid>] [--relaunch]";

// The product's setup: the built-in trust, standard output, the real swap and processes.
Setup productSetup();
// The process's exit status: 0 installed (and opened again), 1 not installed, 2 unusable arguments.
int run(const std::vector<std::string>& arguments);
int run(const std::vector<std::string>& arguments, const Setup& setup);

std::optional<Options> parseOptions(const std::vector<std::string>& arguments);
// Stages the archive in a fresh "staging-XXXXXX" folder of the updates folder and proves it against
// the installed tree; the staged copy, or none with the folder gone.
std::optional<QString> prepare(const Setup& setup, const QString& archive, const QString& app);
// Swaps the staged copy in for `app` once it has started where it was staged; true when the new
// copy is in place.
bool install(const Setup& setup, const QString& staged, const QString& app);
// Finishes or undoes an install into `app` that was cut short (its mark is beside `app`): a new
// copy that passed its start check stays, otherwise the old copy is put back. False when there was
// no mark.
bool resumeInstall(const Setup& setup, const QString& app);
// At the application's start: resumes a cut-short install of the product's install folder, logging
// to "install.log"; when that moved the copy this process runs from, runs the one now at the
// install folder in its place with the same arguments.
void resumeAtStart(char** argv);
// The same with another setup (a test's trust).
void resumeAtStart(char** argv, Setup setup);
// Deletes the item, then its folder if that is now empty; failures ignored.
void discard(const QString& path);
// Whether the process is gone within the limit (also when it was gone before).
bool waitForExit(pid_t process, std::chrono::milliseconds limit);
// Writes one stamped line to the log.
void say(const Setup& setup, const QString& text);

}  // namespace tambri::UpdateInstaller
