// Release trees for the installer tests: a folder shaped like an installed Tambri whose bin/tambri
// is a shell script, with a manifest signed by the test's key.
#pragma once

#include <QByteArray>
#include <QString>

namespace tambri::test {

// Makes the tree at `path` for `version` and signs it; `script` is bin/tambri's body after "#!/bin/sh".
bool makeReleaseTree(const QString& path, const QString& version, const QByteArray& secretKey,
                     const QByteArray& script = "exit 0\n", const QString& arch = QString());
QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);

}  // namespace tambri::test
