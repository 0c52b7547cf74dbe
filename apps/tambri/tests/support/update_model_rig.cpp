/*
 * Starts an UpdatesModel against the test's release server and turns the event loop until its work
 * has ended. startedModel() signs the running tree before the model starts; checkEnds() and
 * downloadEnds() then wait for what a test sets going.
 */
#include "support/update_model_rig.h"

#include <QDir>
#include <QFile>

#include "support/event_loop.h"

namespace tambri::test {

void signRunningTree(const ReleaseServer& releases) {
    const QString tree = releases.trust.runningTree;
    QDir().mkpath(tree);
    // Names the same version as the trust of ReleaseServer, and these same bytes are both written
    // and signed.
    const QByteArray manifest = "version 1.4.2\narch x86_64\n";
    QFile text(tree + "/tambri.manifest");
    if (text.open(QIODevice::WriteOnly))
        text.write(manifest);
    QFile signature(tree + "/tambri.manifest.sig");
    if (signature.open(QIODevice::WriteOnly))
        signature.write(Updates::signBytes(manifest, releases.keys.secretKey));
}

std::unique_ptr<UpdatesModel> startedModel(const ReleaseServer& releases) {
    signRunningTree(releases);
    auto model = std::make_unique<UpdatesModel>(releases.trust, nullptr);
    model->start();
    // The first check has ended once the stage settles, or a failed one has left its note.
    turnUntil([&] {
        // unchecked counts as not ended too, as the check may not have begun.
        return (model->stage() != UpdatesModel::Stage::unchecked && model->stage() != UpdatesModel::Stage::checking) ||
               !model->note().isEmpty();
    });
    return model;
}

bool checkEnds(const UpdatesModel& model) {
    // Holds at once when no check runs, so start the check before calling this.
    return turnUntil([&] { return model.stage() != UpdatesModel::Stage::checking; });
}

bool downloadEnds(const UpdatesModel& model) { return turnUntil([&] { return !model.downloadRunning(); }); }

}  // namespace tambri::test
