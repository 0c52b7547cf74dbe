// The program's entry and start task, without a window: which role the arguments choose, what the
// switches print, which photos the start task hands on; and the binary itself with no display.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/entry.h"
#include "shell/home.h"
#include "shell/shell_facts.h"
#include "shell/start_task.h"
#include "support/environment.h"
#include "support/temp_folder.h"
#include "update/updates.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using Entry::Role;

// Spelled out here and not taken from Entry::helpText(), so that a change of wording has to be
// made in both places. It ends without a newline; the binary adds one when it prints.
const std::string kHelp =
    "Tambri " TAMBRI_VERSION_NAME "\n\nUsage: Tambri [options] [photo ...]\n\n"
    "  --virtual-camera  Run with a virtual camera, and not the ones\n"
    "                    plugged in. Each photo named is handed to it\n"
    "                    as though it had just been taken.\n"
    "  --version         Print the version and exit.\n"
    "  --help            Print this and exit.";

TEST(EntryTest, TheArgumentsChooseTheRole) {
    struct Case {
        std::vector<std::string> arguments;
        Role role;
        std::vector<std::string> installer;
    };
    // "--install-update" chooses the installer only as the first argument after the program's
    // name. What follows it is then handed on untouched: "--from x --version" reaches the
    // installer as three arguments, and that "--version" prints nothing. Behind a photo, as in "a
    // --install-update", it leaves the role at application. "--version" wins over "--help" in
    // either order, and over a "--self-check" before it. Spellings that are not exact, such as
    // "--Version", "--help=1" and "-h", choose no role of their own.
    const std::vector<Case> cases = {
        {{"tambri"}, Role::application, {}},
        {{"tambri", "--virtual-camera", "a.jpg"}, Role::application, {}},
        {{"tambri", "--version", "--help"}, Role::version, {}},
        {{"tambri", "--help", "--version"}, Role::version, {}},
        {{"tambri", "photo.jpg", "--help"}, Role::help, {}},
        {{"tambri", "--install-update"}, Role::installer, {}},
        {{"tambri", "--install-update", "--from", "x", "--version"}, Role::installer, {"--from", "x", "--version"}},
        {{"tambri", "--version", "--install-update"}, Role::version, {}},
        {{"tambri", "a", "--install-update"}, Role::application, {}},
        {{"tambri", "--Version", "--help=1", "-h"}, Role::application, {}},
        {{"tambri", "--self-check"}, Role::selfCheck, {}},
        {{"tambri", "--self-check", "--version"}, Role::version, {}},
        {{"tambri", "--install-update", "--self-check"}, Role::installer, {"--self-check"}},
    };
    for (const Case& c : cases) {
        const Entry::Decision decision = Entry::decide(c.arguments);
        // The number of arguments and the last of them tell which row failed.
        EXPECT_EQ(decision.role, c.role) << c.arguments.size() << " " << c.arguments.back();
        EXPECT_EQ(decision.installerArguments, c.installer);
    }
    EXPECT_EQ(Entry::helpText(), kHelp);
}

// Runs the program as a user would, with no display at all.
std::pair<int, QByteArray> runBinary(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A display or a Qt platform set for the test run would hide a switch that needs one, so these
    // four are taken out. The rest of the environment stays as it was.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QUICK_BACKEND"})
        environment.remove(name);
    process.setProcessEnvironment(environment);
    process.start(TAMBRI_BINARY, arguments);
    // False when the program could not be started as well as when a minute has passed. The -1
    // matches no exit code expected below, so either shows as a failed comparison; a program still
    // running is killed as the QProcess goes.
    if (!process.waitForFinished(60000))
        return {-1, {}};
    return {process.exitCode(), process.readAllStandardOutput()};
}

TEST(EntryTest, TheBinaryPrintsWithoutADisplay) {
    EXPECT_EQ(runBinary({"--version"}), std::make_pair(0, QByteArray(TAMBRI_VERSION_NAME "\n")));
    // A switch for the application beside "--help" does not start the application. The last
    // newline comes from the printing, not from the help text.
    EXPECT_EQ(runBinary({"--help", "--virtual-camera"}), std::make_pair(0, QByteArray::fromStdString(kHelp + "\n")));
    EXPECT_EQ(runBinary({"--install-update"}).first, 2);  // the installer mode without its options: usage
}

TEST(StartTaskTest, PhotosAreTheArgumentsThatNameSomething) {
    test::TempFolder temp;
    // The unnamed stream closes at the end of its statement, so the file is on the disk before the
    // arguments are looked up.
    std::ofstream(temp / "a.jpg") << "x";
    std::ofstream(temp / "b c.jpg") << "x";
    fs::create_directories(temp / "Day 1");
    const std::string a = (temp / "a.jpg").string();
    // Names are looked up from the folder given as the second parameter, not from the test's
    // working directory. Of the seven arguments after the program's name three come back, in the
    // order given and as full paths: "b c.jpg", the already absolute a.jpg, and the folder "Day
    // 1", since a folder counts too. "missing.jpg" and the switches name nothing there, and
    // "~/a.jpg" is not expanded to the a.jpg in that folder.
    const StartArguments start = startArguments(
        {"tambri", "--virtual-camera", "b c.jpg", "missing.jpg", a, "Day 1", "~/a.jpg", "--help"}, temp.path());
    EXPECT_TRUE(start.virtualCamera);
    EXPECT_EQ(start.photos, (std::vector<std::string>{(temp / "b c.jpg").string(), a, (temp / "Day 1").string()}));
    EXPECT_FALSE(startArguments({"tambri", "a.jpg"}, temp.path()).virtualCamera);
    EXPECT_TRUE(startArguments({"tambri"}, temp.path()).photos.empty());
    // A file named like the switch is a photo, and still the switch.
    std::ofstream(temp / "--virtual-camera") << "x";
    const StartArguments named = startArguments({"tambri", "--virtual-camera"}, temp.path());
    EXPECT_TRUE(named.virtualCamera);
    EXPECT_EQ(named.photos.size(), 1u);
}

TEST(AboutTest, TheYearsExtendThemselves) {
    // The date is passed in, so the result does not hang on the day the test runs. 2026 is the
    // first year: that year or an earlier one gives it alone, a later one gives a range with an en
    // dash.
    EXPECT_EQ(ShellFacts::years(QDate(2026, 12, 31)), "2026");
    EXPECT_EQ(ShellFacts::years(QDate(2024, 1, 1)), "2026");  // a clock set back
    EXPECT_EQ(ShellFacts::years(QDate(2027, 1, 1)), "2026\u20132027");
    EXPECT_EQ(ShellFacts::years(QDate(2031, 6, 1)), "2026\u20132031");
}

// The library and self-update find one data folder whatever XDG_DATA_HOME says: a relative value
// is ignored by both, as the XDG rules say, so that the library, its one-program lock and the
// install never drift apart.
TEST(Home, TheLibraryAndTheInstallShareOneDataFolder) {
    test::TempFolder folder;
    const QString home = QString::fromStdString((folder / "home").string());
    const QString absolute = QString::fromStdString((folder / "data").string());
    struct Case {
        std::optional<QString> dataHome;
        QString data;
    };
    const Case cases[] = {
        {std::nullopt, home + "/.local/share/Tambri"},
        {"", home + "/.local/share/Tambri"},
        {"relative/share", home + "/.local/share/Tambri"},
        {absolute, absolute + "/Tambri"},
    };
    test::Environment environment;
    // Three of the four rows fall back to the home folder, so it has to be the test's own for the
    // expected paths to hold on any machine.
    environment.set("HOME", home);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataHome.value_or("(unset)").toStdString());
        environment.set("XDG_DATA_HOME", c.dataHome);
        // Asked again after each change of the variable, within one process. An answer remembered
        // from the first row would fail the last, where the absolute value moves the folder.
        const std::optional<fs::path> library = Home::places().data;
        ASSERT_TRUE(library.has_value());
        EXPECT_EQ(QString::fromStdString(library->string()), c.data);
        // Held to the same expected path as the library, so the two are checked to be right and
        // not merely to agree.
        EXPECT_EQ(Updates::builtTrust().dataFolder, c.data);
    }
}

}  // namespace
}  // namespace tambri
