// What tests of a real installer share: a test tree's program that reports its version and answers
// its start check as told, and the program a desktop entry starts.
#pragma once

#include <QByteArray>
#include <QString>

namespace tambri::test {

// bin/tambri of a test tree: "--version" prints the tree's library line; "--self-check" ends with
// `checkStatus`.
QByteArray versionScript(int checkStatus);
// The program the desktop entry's Exec key names, unquoted, without its field codes; empty when it
// has none.
QString desktopProgram(const QString& entryPath);

}  // namespace tambri::test
