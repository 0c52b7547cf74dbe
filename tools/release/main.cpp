// tambri-release: makes the packager's key, signs a built tree's manifest, packs a release archive
// with its signature, and signs the release list. Paths may be relative or absolute.
//   tambri-release key <key file>                       prints the public key for TAMBRI_UPDATE_KEY
//   tambri-release manifest <tree> <M.m.p> <key file>   writes tambri.manifest and its .sig
//                                                       (files first lose group and other write, as installed)
//   tambri-release archive <tree> <out.tar.xz> <key file>
//   tambri-release list <releases.json> <key file>      writes releases.json.sig
#include <QCoreApplication>
#include <QString>

#include <cstdio>

#include "release_pack.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    const auto usage = [] {
        std::fprintf(stderr, "usage: tambri-release key <key file> | manifest <tree> <M.m.p> <key file> | "
                             "archive <tree> <out.tar.xz> <key file> | list <releases.json> <key file>\n");
        return 2;
    };
    if (arguments.size() == 2 && arguments[0] == QStringLiteral("key")) {
        const std::optional<QString> publicKey = tambri::Release::makeKeyFile(arguments[1]);
        if (!publicKey) {
            std::fprintf(stderr, "tambri-release: the key file could not be made (it may exist already)\n");
            return 1;
        }
        std::printf("%s\n", qPrintable(*publicKey));
        return 0;
    }
    const bool list = arguments.size() == 3 && arguments[0] == QStringLiteral("list");
    if (arguments.size() != 4 && !list)
        return usage();
    const std::optional<QByteArray> key = tambri::Release::readKeyFile(arguments.last());
    if (!key) {
        std::fprintf(stderr, "tambri-release: %s holds no key\n", qPrintable(arguments.last()));
        return 1;
    }
    bool done = false;
    QString reason;
    if (list)
        done = tambri::Release::signList(arguments[1], *key);
    else if (arguments[0] == QStringLiteral("manifest"))
        done = tambri::Release::signTree(arguments[1], arguments[2], *key);
    else if (arguments[0] == QStringLiteral("archive"))
        done = tambri::Release::packTree(arguments[1], arguments[2], *key, &reason);
    else
        return usage();
    if (!done && !reason.isEmpty())
        std::fprintf(stderr, "tambri-release: %s\n", qPrintable(reason));
    else if (!done)
        std::fprintf(stderr, "tambri-release: %s failed\n", qPrintable(arguments[0]));
    return done ? 0 : 1;
}
