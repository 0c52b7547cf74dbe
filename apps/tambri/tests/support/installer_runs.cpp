/*
 * Builds the shell script that stands in for a test tree's program, and reads back from a desktop
 * entry which program it starts.
 */
#include "support/installer_runs.h"

#include <QFile>
#include <QList>

#include "support/release_trees.h"

namespace tambri::test {

QByteArray versionScript(int checkStatus) {
    return "case \"$1\" in\n  --version) cat \"$(dirname \"$0\")/../lib/libtambri.so\"; echo; exit 0;;\n"
           "  --self-check) exit " +
           QByteArray::number(checkStatus) + ";;\nesac\nexit 0\n";
}

// Takes the first Exec line and cuts it at its last space: "Exec=/opt/a %F" leaves "/opt/a". The
// entry must therefore end in one field code, and spaces inside a quoted path survive.
QString desktopProgram(const QString& entryPath) {
    for (const QByteArray& line : readFile(entryPath).split('\n'))
        if (line.startsWith("Exec=")) {
            QByteArray program = line.mid(5);
            program.chop(program.size() - program.lastIndexOf(' '));  // " %F"
            if (program.startsWith('"') && program.endsWith('"'))
                program = program.mid(1, program.size() - 2).replace("\\\\", "\\").replace("\\\"", "\"");
            return QFile::decodeName(program);
        }
    return {};
}

}  // namespace tambri::test
