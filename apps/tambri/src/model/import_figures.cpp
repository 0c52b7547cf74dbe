// The import figures' words, from the plan and the clock.
#include "model/import_figures.h"

#include <algorithm>
#include <cmath>

#include "model/folder_words.h"
#include "model/formats.h"

namespace tambri {

namespace {

// Stands in a figure's place while there is nothing to compute it from.
constexpr const char* kNone = "\u2014";

std::string photos(int64_t count) { return Formats::grouped(count) + (count == 1 ? " photo" : " photos"); }

}  // namespace

// Before a run is shown, the words come from count, bytes, selecting and again; afterwards they
// come from the plan, with folderNow touching only the reason it stopped.
ImportFigures importFigures(const ImportPlan& plan, int64_t count, int64_t bytes, bool selecting, ImportPlan::Time now,
                            std::optional<PhotoFolderState::Problem> folderNow, bool again) {
    ImportFigures shown;
    // A run that ended with none of its photos in the library, some given up on or a folder
    // stopping it, failed: it is never headed as imported.
    const bool failed = !plan.active && plan.imported == 0 && (plan.done > 0 || !plan.why.empty());
    // The order of the tests matters: an active plan reads "Importing" before plan.shown is looked
    // at, and failure is weighed only for a plan that is shown.
    shown.title = plan.active ? "Importing" : !plan.shown ? "Import" : failed ? "Import failed" : "Imported";
    if (!plan.shown) {
        shown.headline = count == 0 ? "Nothing new to import"
                         : photos(count) + (selecting ? " selected" : again ? " to import again" : " to import");
        shown.figures = {{"To copy", count > 0 ? Formats::bytes(bytes) : kNone},
                         {"Rate", kNone},
                         {"Elapsed", kNone},
                         {"Left", kNone}};
        return shown;
    }
    const ImportPlan::Time end = plan.active ? now : plan.ended;
    const bool timed = plan.began != ImportPlan::distantPast() && end != ImportPlan::distantPast();
    // The floor of a millisecond keeps the division below finite when the run has only just begun.
    const double elapsed = timed ? std::max(0.001, std::chrono::duration<double>(end - plan.began).count()) : 0.001;
    const double rate = double(plan.bytesIn) / elapsed;
    // Under way, the photos done with; once ended, those in the library.
    shown.headline = Formats::grouped(plan.active ? plan.done : plan.imported) + " of " + photos(plan.total);
    shown.value = plan.bytesIn;
    shown.of = plan.bytes < 1 ? 1 : plan.bytes;
    // With at least one byte in, rate is above 0, so it can divide the bytes left. 50 of 200 MB
    // after 10 s gives 5 MB/s and "about 0:30" left.
    const bool started = plan.bytesIn >= 1;
    shown.figures = {{"Copied", Formats::bytes(plan.bytesIn) + " of " + Formats::bytes(plan.bytes)},
                     {"Rate", started ? Formats::bytes(int64_t(std::floor(rate))) + "/s" : kNone},
                     {plan.active ? "Elapsed" : "Took", Formats::duration(elapsed)}};
    // The fourth figure is time while the run is under way and photos once it has ended: 7 of 10
    // imported leaves "3 photos".
    if (plan.active)
        shown.figures.emplace_back("Left", started ? "about " + Formats::duration(double(plan.bytes - plan.bytesIn) / rate) : kNone);
    else
        shown.figures.emplace_back("Left to do",
                                   plan.imported >= plan.total ? "nothing" : photos(plan.total - plan.imported));
    // Empty while the cause stands or the core has said nothing of the folder, which keeps
    // plan.why in the present tense below. Otherwise the past wording is used with this after it,
    // as in "the photo folder was missing; it takes files again".
    const std::string since = plan.whyFolder == FailedFolder::none ? "" : FolderWords::since(plan.whyCause, folderNow);
    if (!plan.active && !plan.why.empty())
        shown.why = "The import stopped: " +
                    (since.empty() || plan.whyThen.empty() ? plan.why : plan.whyThen + "; " + since) + ".";
    return shown;
}

}  // namespace tambri
