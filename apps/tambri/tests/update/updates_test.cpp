// Release records, version numbers and the updates folder, without the network.
#include <gtest/gtest.h>

#include <QDir>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <filesystem>

#include "support/temp_folder.h"
#include "update/release_verify.h"
#include "update/update_signature.h"
#include "update/updates.h"

namespace tambri {
namespace {

using Updates::Numbers;

// Checks the Updates functions on plain values and temporary folders: reading and ordering version
// numbers, choosing a release from a list, clearing the updates folder, and signing. runningTrust
// describes the running build, 1.4.2 on linux-x86_64, and tests adjust its fields. Its version
// name and its numbers are separate, so another name can change which channels count while the
// numbers stay 1.4.2. The record tests alter a copy of goodRecord and wrap it with listWith in the
// channel and platform levels where Updates::record looks for it.
Updates::Trust runningTrust(const QString& versionName = QStringLiteral("1.4.2")) {
    Updates::Trust trust;
    trust.versionName = versionName;
    trust.ownNumbers = {1, 4, 2};
    trust.platform = QStringLiteral("linux-x86_64");
    return trust;
}

// Text that does not parse gives an empty object and no error, so a slip in a literal shows up as
// an unusable record.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

struct VersionCase {
    const char* text;
    Numbers numbers;
};

// The data folder is made plain once, whatever form XDG_DATA_HOME is written in, so that paths
// built on it compare equal to the installer's own (which made a trailing slash refuse its copy).
TEST(UpdateTrust, TheDataFolderIsPlainWhateverFormTheEnvironmentGivesIt) {
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    // qgetenv returns an empty array both for an unset variable and for an empty one; this flag
    // tells them apart when the value is put back.
    const bool had = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    // Cleaned first, because the expected paths are built on it and the temporary folder's own
    // path may not be plain.
    const QString base = QDir::cleanPath(QDir::tempPath()) + "/tambri-plain";
    QDir().mkpath(base + "/share");
    // Created so that "/other/../share" leads to the same folder on disk as it does in the text.
    QDir().mkpath(base + "/other");
    for (const QString& given : {base + "/share/", base + "/share//", base + "/other/../share", base + "/./share/."}) {
        qputenv("XDG_DATA_HOME", given.toUtf8());
        // builtTrust() is called again after each qputenv, so it must read the environment at each
        // call.
        EXPECT_EQ(Updates::builtTrust().dataFolder, base + "/share/Tambri") << given.toStdString();
        EXPECT_EQ(Updates::installFolder(Updates::builtTrust()), base + "/share/Tambri/app") << given.toStdString();
    }
    // The environment belongs to the whole process, so a value left behind would reach the tests
    // that run later.
    if (had)
        qputenv("XDG_DATA_HOME", before);
    else
        qunsetenv("XDG_DATA_HOME");
    QDir(base).removeRecursively();
}

TEST(UpdateVersions, TextsGiveTheirDecimalPieces) {
    // Pieces between dots that are not whole numbers are dropped, and the rest move up. "1..4.x.2"
    // splits into 1, nothing, 4, x and 2, giving {1, 4, 2}. "2b" goes as a whole, not cut to 2; a
    // sign is accepted, a leading space is not, and a number too large for its type is dropped as
    // well.
    const VersionCase cases[] = {
        {"1.4.2", {1, 4, 2}},         {"1.4", {1, 4}},          {"1..4.x.2", {1, 4, 2}},
        {"1.4.2b", {1, 4}},           {"", {}},                 {"+1.-2.3", {1, -2, 3}},
        {"1.99999999999999999999.2", {1, 2}},                   {"1. 4.2", {1, 2}},
    };
    for (const VersionCase& c : cases)
        EXPECT_EQ(Updates::versionNumbers(QString::fromUtf8(c.text)), c.numbers) << c.text;
}

TEST(UpdateVersions, OrderIsByNumberThenLength) {
    struct Case {
        Numbers a, b;
        bool precedes;
    };
    // 10 follows 9 as a number, where text order would put it first. When one list begins with all
    // of the other, the shorter precedes: {1, 4} before {1, 4, 0}. Length decides nothing earlier
    // than that, so {2} does not precede {1, 9, 9}. Equal lists do not precede each other.
    const Case cases[] = {
        {{1, 4, 9}, {1, 4, 10}, true}, {{1, 4, 10}, {1, 4, 9}, false}, {{1, 4}, {1, 4, 0}, true},
        {{1, 4, 0}, {1, 4}, false},    {{1, 4, 2}, {1, 4, 2}, false},  {{}, {0}, true},
        {{2}, {1, 9, 9}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Updates::precedes(c.a, c.b), c.precedes);
}

TEST(UpdateVersions, AnOwnVersionWithoutThreeNumbersReadsZero) {
    EXPECT_EQ(Updates::ownNumbersOf("1.4.2"), (Numbers{1, 4, 2}));
    EXPECT_EQ(Updates::ownNumbersOf("1.4"), (Numbers{0, 0, 0}));
    // versionNumbers reads {1, 4} here, two numbers, so the result is all zeros and not a partial
    // version. A fourth number has the same effect.
    EXPECT_EQ(Updates::ownNumbersOf("1.4.2b"), (Numbers{0, 0, 0}));
    EXPECT_EQ(Updates::ownNumbersOf("1.4.2.1"), (Numbers{0, 0, 0}));
}

QJsonObject listWith(const QJsonObject& record) {
    return QJsonObject{{"stable", QJsonObject{{"linux-x86_64", record}}}};
}

// Usable as it stands, so a case that changes one field shows the effect of that field alone.
QJsonObject goodRecord() {
    return json(R"({"version": "1.5.0", "name": "Tambri 1.5", "url": "https://example.com/t.tar.xz", "size": 1234,
                    "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})");
}

TEST(UpdateRecords, UsableRecordsAndTheirFields) {
    struct Case {
        const char* what;
        const char* key;
        QJsonValue value;
        bool usable;
    };
    const QString upper = QString(64, QLatin1Char('A'));
    const Case cases[] = {
        {"as given", "", QJsonValue(), true},
        {"two numbers", "version", "1.5", false},
        {"four numbers", "version", "1.5.0.1", false},
        {"version no string", "version", 150, false},
        {"empty url", "url", "", false},
        {"http url", "url", "http://example.com/t.tar.xz", false},
        {"no url", "url", QJsonValue(QJsonValue::Undefined), false},
        {"upper-case digest", "sha256", upper, true},
        {"63 digits", "sha256", QString(63, QLatin1Char('a')), false},
        {"65 digits", "sha256", QString(65, QLatin1Char('a')), false},
        {"no size", "size", QJsonValue(QJsonValue::Undefined), true},
    };
    for (const Case& c : cases) {
        QJsonObject record = goodRecord();
        // An undefined value means the field is taken out. QJsonValue() is null, not undefined, so
        // the "as given" row passes on to the next test, where its empty key leaves the record
        // untouched.
        if (c.value.isUndefined())
            record.remove(QString::fromUtf8(c.key));
        else if (*c.key)
            record.insert(QString::fromUtf8(c.key), c.value);
        EXPECT_EQ(Updates::record(listWith(record), "stable", runningTrust()).has_value(), c.usable) << c.what;
    }
    QJsonObject upperRecord = goodRecord();
    upperRecord.insert("sha256", upper);
    // The digest is accepted in either case but kept in lower case, the form sha256Of gives for a
    // file.
    EXPECT_EQ(Updates::record(listWith(upperRecord), "stable", runningTrust())->sha256, upper.toLower());
    QJsonObject sizeless = goodRecord();
    sizeless.remove("size");
    // A record without a size stays usable, and 0 takes the place of the size.
    EXPECT_EQ(Updates::record(listWith(sizeless), "stable", runningTrust())->size, 0);
    // A string, a number beyond 64 bits and a fraction are treated like a missing size: the record
    // still counts, with size 0.
    for (const QJsonValue& size : {QJsonValue("1234"), QJsonValue(1e300), QJsonValue(12.5)}) {
        QJsonObject odd = goodRecord();
        odd.insert("size", size);
        EXPECT_EQ(Updates::record(listWith(odd), "stable", runningTrust())->size, 0);
    }
    EXPECT_EQ(Updates::record(listWith(goodRecord()), "stable", runningTrust())->size, 1234);
}

TEST(UpdateRecords, TheNameFallsBackToTheVersionText) {
    QJsonObject record = goodRecord();
    EXPECT_EQ(Updates::record(listWith(record), "stable", runningTrust())->name, "Tambri 1.5");
    record.remove("name");
    EXPECT_EQ(Updates::record(listWith(record), "stable", runningTrust())->name, "1.5.0");
    // A name that is not a string counts as no name, so the version text is used again.
    record.insert("name", 7);
    EXPECT_EQ(Updates::record(listWith(record), "stable", runningTrust())->name, "1.5.0");
}

TEST(UpdateRecords, OnlyTheBuildsPlatformCounts) {
    const QJsonObject mac{{"stable", QJsonObject{{"mac", goodRecord()}}}};
    EXPECT_FALSE(Updates::record(mac, "stable", runningTrust()));
    Updates::Trust arm = runningTrust();
    // The same system on another processor: the platform key has to match as a whole.
    arm.platform = "linux-aarch64";
    EXPECT_FALSE(Updates::record(listWith(goodRecord()), "stable", arm));
}

TEST(UpdateRecords, NotesOfLaterMinorVersionsOnly) {
    QJsonObject record = goodRecord();
    // Seen from 1.4.2, "1.4" is not a later minor version. "1.5" keeps "Faster" and loses the
    // empty note and the number; "1.6" has no notes left to show. Entries with three numbers or no
    // version are skipped. "2.0" is kept although the release itself is 1.5.0, so the release's
    // version sets no upper limit.
    record.insert("changes", QJsonDocument::fromJson(R"([
        {"version": "1.4", "notes": ["Old"]},
        {"version": "1.5", "notes": ["", "Faster", 3]},
        {"version": "1.6", "notes": []},
        {"version": "2.0", "notes": ["New", "Better"]},
        {"version": "2.0.1", "notes": ["Three numbers"]},
        {"notes": ["No version"]}
    ])").array());
    const std::optional<Updates::Release> release = Updates::record(listWith(record), "stable", runningTrust());
    ASSERT_TRUE(release);
    const std::vector<Updates::Change> expected{{"1.5", {"Faster"}}, {"2.0", {"New", "Better"}}};
    EXPECT_EQ(release->changes, expected);
}

TEST(UpdateRecords, ChannelsStableFirstBetaOnlyForGitBuilds) {
    auto record = [](const char* version) {
        QJsonObject r = goodRecord();
        r.insert("version", version);
        return r;
    };
    auto list = [](const QJsonObject& stable, const QJsonObject& beta) {
        return QJsonObject{{"stable", QJsonObject{{"linux-x86_64", stable}}}, {"beta", QJsonObject{{"linux-x86_64", beta}}}};
    };
    struct Case {
        const char* name;
        const char* stable;
        const char* beta;
        const char* chosen;  // empty: none
    };
    // A plain 1.4.2 build ignores beta, even when stable has nothing newer (fourth row). A name
    // such as 1.4.2-3-gabc lets beta in, and beta wins if its version is later; at equal versions
    // stable is chosen (third row). A release must come after 1.4.2 to be chosen at all, and
    // 1.4.10 does, by number.
    const Case cases[] = {
        {"1.4.2", "1.5.0", "1.6.0", "1.5.0"},
        {"1.4.2-3-gabc", "1.5.0", "1.6.0", "1.6.0"},
        {"1.4.2-3-gabc", "1.5.0", "1.5.0", "1.5.0"},
        {"1.4.2", "1.4.2", "1.6.0", ""},
        {"1.4.2-3-gabc", "1.4.2", "1.4.1", ""},
        {"1.4.2", "1.4.10", "1.0.0", "1.4.10"},
    };
    for (const Case& c : cases) {
        QJsonObject beta = record(c.beta);
        // Marks the beta record, because in the row where both channels offer 1.5.0 the version
        // cannot tell which one was chosen.
        beta.insert("name", "beta");
        const std::optional<Updates::Release> chosen = Updates::choose(list(record(c.stable), beta), runningTrust(c.name));
        if (!*c.chosen) {
            EXPECT_FALSE(chosen) << c.name << " " << c.stable << " " << c.beta;
            continue;
        }
        ASSERT_TRUE(chosen) << c.name << " " << c.stable << " " << c.beta;
        EXPECT_EQ(QStringLiteral("%1.%2.%3").arg(chosen->major).arg(chosen->minor).arg(chosen->patch), c.chosen);
        // Compares two truths: the chosen record is the beta one exactly when the expected version
        // differs from stable's.
        EXPECT_EQ(chosen->name == "beta", QString(c.chosen) != c.stable) << c.name;
    }
}

// A failed ASSERT_TRUE returns from this helper, not from the calling test. WriteOnly empties an
// existing file, so a second call replaces the content, and the file is closed on return, before
// the test reads it.
void touch(const QString& path, const QByteArray& bytes = "x") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(UpdateFolder, PassedArchivesGoWithTheirSignatures) {
    test::TempFolder folder;
    Updates::Trust trust = runningTrust();
    trust.dataFolder = QString::fromStdString(folder.path().string());
    const QString updates = Updates::updatesFolder(trust);
    ASSERT_TRUE(QDir().mkpath(updates));
    // With 1.4.2 running, 1_4_2 and 1_3_9 are passed, the equal version included, and a missing
    // signature does not keep 1_3_9. The 1_5_0 pair is still to come. The .part file stays
    // although its numbers are passed, as does tambri_x_4, which lacks three numbers.
    const QStringList names{"tambri_1_4_2.tar.xz", "tambri_1_4_2.tar.xz.sig", "tambri_1_3_9.tar.xz",
                            "tambri_1_5_0.tar.xz", "tambri_1_5_0.tar.xz.sig", "install.log",
                            "tambri_x_4.tar.xz",   "tambri_1_4_2.tar.xz.part", "notes.txt"};
    for (const QString& name : names)
        touch(updates + "/" + name);
    Updates::discardPassed(trust);
    // Sorted by name, so that the comparison does not depend on the order the file system lists
    // them in.
    const QStringList left = QDir(updates).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left, (QStringList{"install.log", "notes.txt", "tambri_1_4_2.tar.xz.part", "tambri_1_5_0.tar.xz",
                                 "tambri_1_5_0.tar.xz.sig", "tambri_x_4.tar.xz"}));
}

TEST(UpdateFolder, ArchivesAreNamedByTheirNumbers) {
    Updates::Trust trust = runningTrust();
    trust.dataFolder = "/data/Tambri";
    Updates::Release release;
    release.major = 1;
    // Numbers are written without padding and joined by underscores, and a last 0 is kept: 1.10.0
    // gives 1_10_0.
    release.minor = 10;
    release.patch = 0;
    EXPECT_EQ(Updates::installerPath(trust, release), "/data/Tambri/updates/tambri_1_10_0.tar.xz");
}

TEST(UpdateFolder, OnlyTheInstallFolderCanBeReplaced) {
    test::TempFolder folder;
    Updates::Trust trust = runningTrust();
    trust.dataFolder = QString::fromStdString(folder.path().string());
    ASSERT_TRUE(QDir().mkpath(Updates::installFolder(trust)));
    trust.runningTree = Updates::installFolder(trust);
    // No value means the running copy can be replaced; otherwise the value is the sentence for the
    // user.
    EXPECT_FALSE(Updates::whyNotReplaceable(trust));
    // The data folder holds the install folder, but running from the parent is not enough.
    trust.runningTree = QString::fromStdString(folder.path().string());
    EXPECT_EQ(Updates::whyNotReplaceable(trust).value_or(""),
              "Tambri is running from where it was downloaded. Install it into " + Updates::installFolder(trust) +
                  " to update it.");
}

TEST(UpdateSignatures, DetachedSignaturesOverBytesAndFiles) {
    const Updates::KeyPair keys = Updates::makeKeyPair();
    const Updates::KeyPair other = Updates::makeKeyPair();
    const QByteArray bytes = "the release list";
    const QByteArray signature = Updates::signBytes(bytes, keys.secretKey);
    EXPECT_EQ(signature.size(), 129);
    EXPECT_TRUE(Updates::signatureFits(bytes, signature, keys.publicKey));
    EXPECT_TRUE(Updates::signatureFits(bytes, signature.trimmed(), keys.publicKey));
    // One added byte is enough to make the signature fail.
    EXPECT_FALSE(Updates::signatureFits(bytes + " ", signature, keys.publicKey));
    EXPECT_FALSE(Updates::signatureFits(bytes, signature, other.publicKey));
    // Unlike the digest in a release record, a signature is not accepted in upper case.
    EXPECT_FALSE(Updates::signatureFits(bytes, signature.toUpper(), keys.publicKey));
    EXPECT_FALSE(Updates::signatureFits(bytes, signature.left(127), keys.publicKey));
    // An empty key must fit nothing, since a build may have no key.
    EXPECT_FALSE(Updates::signatureFits(bytes, signature, QByteArray()));

    // A file of several 64 KiB pieces signs as its bytes do.
    test::TempFolder folder;
    const QString path = QString::fromStdString((folder / "archive").string());
    // 196625 bytes: three full pieces and 17 bytes over, so losing the short last piece would
    // change the result.
    QByteArray big(3 * 65536 + 17, 'q');
    touch(path, big);
    EXPECT_TRUE(Updates::fileSignatureFits(path, Updates::signBytes(big, keys.secretKey), keys.publicKey));
    // Comparing the texts works because signing the same bytes with the same key gives the same
    // signature. value_or turns a failed signing into a plain mismatch.
    EXPECT_EQ(Updates::signFile(path, keys.secretKey).value_or(""), Updates::signBytes(big, keys.secretKey));
    // The signature itself is good, so the absent file is what makes this false.
    EXPECT_FALSE(Updates::fileSignatureFits(path + "-absent", Updates::signBytes(big, keys.secretKey), keys.publicKey));
    EXPECT_EQ(Updates::sha256Of(path).value_or(""),
              QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()));
}

TEST(UpdateSignatures, SignedForReleaseNeedsAKeyAndASignedManifest) {
    test::TempFolder folder;
    const Updates::KeyPair keys = Updates::makeKeyPair();
    Updates::Trust trust = runningTrust();
    trust.runningTree = QString::fromStdString(folder.path().string());
    const QString manifest = trust.runningTree + "/tambri.manifest";
    // From here on one condition is met at a time, so each refusal has a single cause, and the
    // last step shows that nothing else is required.
    EXPECT_FALSE(Updates::signedForRelease(trust));  // no key
    trust.publicKey = keys.publicKey;
    EXPECT_FALSE(Updates::signedForRelease(trust));  // no manifest
    touch(manifest, "version 1.4.2\n");
    EXPECT_FALSE(Updates::signedForRelease(trust));  // no signature
    // The signature is genuine and from the right key but covers 1.4.3, while the manifest says
    // 1.4.2.
    touch(manifest + ".sig", Updates::signBytes("version 1.4.3\n", keys.secretKey));
    EXPECT_FALSE(Updates::signedForRelease(trust));  // another text's
    touch(manifest + ".sig", Updates::signBytes("version 1.4.2\n", Updates::makeKeyPair().secretKey));
    EXPECT_FALSE(Updates::signedForRelease(trust));  // another key's
    touch(manifest + ".sig", Updates::signBytes("version 1.4.2\n", keys.secretKey));
    EXPECT_TRUE(Updates::signedForRelease(trust));
}

}  // namespace
}  // namespace tambri
