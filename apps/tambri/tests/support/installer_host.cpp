// The installer mode as a test runs it in a process of its own: the product's installer code and
// window with the test's key and data folder, and an install slow or quick as the test asks.
//   tambri_installer_host <public key hex> <data folder> <slow: 1 or 0> <installer arguments...>
// A slow install goes on only once its window has shown (at most a minute); a quick one's window
// would wait a minute, far longer than any install here takes, so it never shows. It logs its exit
// status last, as "exit <status>", and marks a shown window with "window-shown" in the data folder.
// With TAMBRI_TEST_STOP_AT=<step>[#n] it logs "stopped at <step>" when the swap reaches that step
// (the n-th time) and waits there to be killed; TAMBRI_TEST_NO_EXCHANGE makes the swap take its two
// moves. In place of installer arguments, "--start" does what the application does first at every
// start (its data folder from XDG_DATA_HOME or HOME). The data folder is made canonical as the
// product's is.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "shell/installing_window.h"
#include "update/update_installer.h"

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    using namespace tambri;
    if (argc > 4 && std::string(argv[4]) == "--start") {
        UpdateInstaller::Setup setup = UpdateInstaller::productSetup();
        setup.trust.publicKey = QByteArray::fromHex(argv[1]);  // the test's release key
        UpdateInstaller::resumeAtStart(argv, setup);
        return 0;
    }
    UpdateInstaller::Setup setup = UpdateInstaller::productSetup();
    setup.trust.publicKey = QByteArray::fromHex(argv[1]);
    // Resolved as the product's is. A data folder other than the environment's is the test's own,
    // its desktop entry beside it.
    if (const QString data = Updates::resolvedPath(QString::fromLocal8Bit(argv[2])); data != setup.trust.dataFolder) {
        setup.trust.dataFolder = data;
        setup.trust.applicationsFolder.clear();
    }
    const bool slow = std::string(argv[3]) == "1";
    const QString marker = setup.trust.dataFolder + QStringLiteral("/window-shown");
    if (slow)
        setup.duringWork = [marker] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!QFile::exists(marker) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
    const std::chrono::milliseconds delay = slow ? InstallingWindow::Hooks{}.delay : std::chrono::minutes(1);
    setup.shownWhile = [marker, delay](const std::function<bool()>& work) {
        return InstallingWindow::shownWhile(work, {delay, [marker](QQuickWindow*) {
                                                       QFile file(marker);
                                                       (void)file.open(QIODevice::WriteOnly);
                                                   }});
    };
    if (qEnvironmentVariableIsSet("TAMBRI_TEST_NO_EXCHANGE"))
        setup.exchange = [](const QString&, const QString&) { return false; };
    if (const QString stop = qEnvironmentVariable("TAMBRI_TEST_STOP_AT"); !stop.isEmpty()) {
        const QString step = stop.section(QLatin1Char('#'), 0, 0);
        const int nth = std::max(1, stop.section(QLatin1Char('#'), 1, 1).toInt());
        setup.atStep = [setup, step, nth, reached = std::make_shared<int>(0)](const QString& now) {
            if (now != step || ++*reached != nth)
                return;
            UpdateInstaller::say(setup, QStringLiteral("stopped at ") + step);
            for (;;)
                ::pause();
        };
    }
    const int status = UpdateInstaller::run(std::vector<std::string>(argv + 4, argv + argc), setup);
    UpdateInstaller::say(setup, QStringLiteral("exit %1").arg(status));
    return status;
}
