// The release tool as a packager runs it: a key, a manifest and an archive made from relative and
// from absolute paths are the same release, and both install; the release list is signed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include "release_pack.h"
#include "support/release_trees.h"
#include "support/temp_folder.h"
#include "update/manifest.h"
#include "update/installer_parts.h"
#include "update/update_signature.h"

namespace tambri {
namespace {

using test::readFile;
using test::writeFile;

// Runs the tool in `folder`; its exit status, or -1 when it did not end normally.
int tool(const QString& folder, const QStringList& arguments) {
    // Relative arguments are resolved against `folder`, because it becomes the process's working
    // directory. A tool that cannot be started or runs past a minute also gives -1, which none of
    // the expected statuses 0, 1 and 2 can match.
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(TAMBRI_RELEASE_TOOL, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

class ReleaseTool : public ::testing::Test {
protected:
    void SetUp() override {
        // Run here and not through tool(), because the public key is read from standard output, as
        // hex. The key file named in the command lies in the root and is the one the tests sign
        // with.
        QProcess process;
        process.setWorkingDirectory(root);
        process.start(TAMBRI_RELEASE_TOOL, {"key", "release.key"});
        ASSERT_TRUE(process.waitForFinished(60000));
        publicKey = QByteArray::fromHex(process.readAllStandardOutput().trimmed());
    }

    // A built tree (no manifest yet) at `trees/<name>` under the root, an old manifest and its
    // signature left in it from an earlier release.
    void makeTree(const QString& name) {
        const QString tree = root + "/trees/" + name;
        // This key is made on the spot and dropped, so the leftover signature does not fit
        // `publicKey` until the manifest command has written a new one.
        ASSERT_TRUE(test::makeReleaseTree(tree, "1.4.0", Updates::makeKeyPair().secretKey));
    }

    test::TempFolder folder;
    // Initialized from `folder`, which therefore has to stay declared before it.
    const QString root = QString::fromStdString(folder.path().string());
    QByteArray publicKey;
};

TEST_F(ReleaseTool, RelativeAndAbsolutePathsMakeTheSameReleaseAndBothInstall) {
    ASSERT_EQ(publicKey.size(), 32);
    makeTree("relative");
    makeTree("absolute");
    const QString absolute = root + "/trees/absolute";
    const QString key = root + "/release.key";
    ASSERT_EQ(tool(root, {"manifest", "trees/relative", "1.5.0", "release.key"}), 0);
    // The tool does not create the folder for its output. The same command succeeds once `out`
    // exists, so that was all it lacked.
    EXPECT_EQ(tool(root, {"archive", "trees/relative", "out/tambri_1_5_0.tar.xz", "release.key"}), 1)
        << "no folder for the archive yet";
    QDir().mkpath(root + "/out");
    QDir().mkpath(root + "/abs");
    ASSERT_EQ(tool(root, {"archive", "trees/relative", "out/tambri_1_5_0.tar.xz", "release.key"}), 0);
    // Run from the root of the file system, where no path relative to the test's folder would lead
    // to the tree or the key.
    ASSERT_EQ(tool("/", {"manifest", absolute, "1.5.0", key}), 0);
    ASSERT_EQ(tool("/", {"archive", absolute, root + "/abs/tambri_1_5_0.tar.xz", key}), 0);

    const QByteArray relativeManifest = readFile(root + "/trees/relative/tambri.manifest");
    // Equal bytes from two trees of different names mean that neither the tree's path nor the way
    // it was given gets into the manifest.
    EXPECT_EQ(relativeManifest, readFile(absolute + "/tambri.manifest"));
    const std::optional<Updates::Manifest> manifest = Updates::parseManifest(relativeManifest);
    ASSERT_TRUE(manifest);
    QStringList paths;
    for (const Updates::ManifestFile& file : manifest->files)
        paths.append(file.path);
    // Paths are relative to the tree and in order; the old manifest and signature that makeTree
    // left there are not listed.
    EXPECT_EQ(paths, (QStringList{"bin/tambri", "lib/libtambri.so", "lib/queries.sql"}));

    for (const QString& archive : {root + "/out/tambri_1_5_0.tar.xz", root + "/abs/tambri_1_5_0.tar.xz"}) {
        test::TempFolder place;
        UpdateInstaller::Setup setup;
        setup.trust.publicKey = publicKey;
        setup.trust.dataFolder = QString::fromStdString((place / "Tambri").string());
        setup.exchange = UpdateInstaller::exchangePaths;
        const QString app = setup.trust.dataFolder + "/app";
        ASSERT_TRUE(test::makeReleaseTree(app, "1.4.2", Updates::makeKeyPair().secretKey));
        ASSERT_EQ(tool(app, {"manifest", ".", "1.4.2", key}), 0);  // the installed copy, signed by the same key
        // The installer logs to a descriptor that the test opens and closes itself; when the run
        // fails, the log is printed with the expectation.
        const int log = ::open((place / "install.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        setup.log = log;
        EXPECT_EQ(UpdateInstaller::run({archive.toStdString(), "--into", app.toStdString()}, setup), 0)
            << readFile(QString::fromStdString((place / "install.log").string())).toStdString();
        ::close(log);
        EXPECT_EQ(readFile(app + "/tambri.manifest"), relativeManifest) << archive.toStdString();
        // The packed tree was built as 1.4.0 and the installed one as 1.4.2, so this text can only
        // have come out of the archive. The number 1.5.0 was given to the manifest alone and
        // changes no file it lists.
        EXPECT_EQ(readFile(app + "/lib/libtambri.so"), "library of 1.4.0");
    }
}

// A release that every install would refuse is never packed: the tool says why and fails.
TEST_F(ReleaseTool, ATreeWithoutItsSignedManifestIsNotPacked) {
    struct Case {
        const char* what;
        std::function<void(const QString& tree)> spoil;
        const char* said;
    };
    const Case cases[] = {
        {"no manifest", [](const QString& tree) { QFile::remove(tree + "/tambri.manifest"); }, "has no tambri.manifest"},
        {"no signature", [](const QString& tree) { QFile::remove(tree + "/tambri.manifest.sig"); }, "has no tambri.manifest"},
        {"signed by another key", [](const QString&) {}, "has no tambri.manifest"},
        {"an empty folder", [](const QString& tree) { QDir().mkpath(tree + "/share/empty"); }, "is not as its tambri.manifest lists: share"},
        {"a file added", [](const QString& tree) { writeFile(tree + "/lib/extra.so", "x"); }, "lib/extra.so is not listed"},
    };
    for (const Case& c : cases) {
        // A folder or file added by one case would otherwise still be in the tree of the next.
        QDir(root + "/trees").removeRecursively();
        makeTree("built");  // its manifest is an earlier release's, signed by another key
        // The text of `what` decides this step: under another name that case would get a good
        // manifest and would no longer be refused.
        if (std::string(c.what) != "signed by another key") {
            ASSERT_EQ(tool(root, {"manifest", "trees/built", "1.5.0", "release.key"}), 0) << c.what;
        }
        c.spoil(root + "/trees/built");
        QProcess process;
        process.setWorkingDirectory(root);
        process.start(TAMBRI_RELEASE_TOOL, {"archive", "trees/built", "out.tar.xz", "release.key"});
        ASSERT_TRUE(process.waitForFinished(60000)) << c.what;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.what;
        EXPECT_EQ(process.exitCode(), 1) << c.what;
        const QString said = QString::fromUtf8(process.readAllStandardError());
        // The message names the tree as it was given, so the relative path is expected and not the
        // full one.
        EXPECT_TRUE(said.startsWith("tambri-release: trees/built ")) << c.what << said.toStdString();
        EXPECT_TRUE(said.contains(c.said)) << c.what << said.toStdString();
        EXPECT_FALSE(QFileInfo::exists(root + "/out.tar.xz")) << c.what;
    }
}

TEST_F(ReleaseTool, TheReleaseListIsSignedWhenItIsAJsonObject) {
    const QByteArray list = R"({"stable": {}})";
    ASSERT_TRUE(writeFile(root + "/releases.json", list));
    ASSERT_EQ(tool(root, {"list", "releases.json", "release.key"}), 0);
    // The signature covers the exact bytes of the file and is written beside it with .sig added.
    EXPECT_TRUE(Updates::signatureFits(list, readFile(root + "/releases.json.sig"), publicKey));
    ASSERT_TRUE(writeFile(root + "/broken.json", "{\"stable\": "));
    EXPECT_EQ(tool(root, {"list", "broken.json", "release.key"}), 1);
    EXPECT_FALSE(QFileInfo::exists(root + "/broken.json.sig"));
    // Without the key argument the status is 2, apart from the 1 of a list that is refused.
    EXPECT_EQ(tool(root, {"list", "releases.json"}), 2);
}

}  // namespace
}  // namespace tambri
