// The installer mode as a test runs it in a process of its own: the product's installer code and
// window with the test's key and data folder, and an optional slow install.
//   tambri_installer_host <public key hex> <data folder> <slow ms> <installer arguments...>
// It logs its exit status last, as "exit <status>", and marks a shown window with "window-shown"
// in the data folder.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <thread>

#include "shell/installing_window.h"
#include "update/update_installer.h"

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    using namespace tambri;
    UpdateInstaller::Setup setup = UpdateInstaller::productSetup();
    setup.trust.publicKey = QByteArray::fromHex(argv[1]);
    setup.trust.dataFolder = QString::fromLocal8Bit(argv[2]);
    const int slowMs = std::atoi(argv[3]);
    if (slowMs > 0)
        setup.duringWork = [slowMs] { std::this_thread::sleep_for(std::chrono::milliseconds(slowMs)); };
    const QString marker = setup.trust.dataFolder + QStringLiteral("/window-shown");
    setup.shownWhile = [marker](const std::function<bool()>& work) {
        return InstallingWindow::shownWhile(work, {std::chrono::milliseconds(700), [marker](QQuickWindow*) {
                                                       QFile file(marker);
                                                       (void)file.open(QIODevice::WriteOnly);
                                                   }});
    };
    const int status = UpdateInstaller::run(std::vector<std::string>(argv + 4, argv + argc), setup);
    UpdateInstaller::say(setup, QStringLiteral("exit %1").arg(status));
    return status;
}
