// The installer mode's command line, its course and its log; the swap and the staging are in
// installer_swap.cpp and installer_staging.cpp.
#include "update/update_installer.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "update/install_lock.h"
#include "update/installer_parts.h"
#include "update/manifest.h"

namespace tambri::UpdateInstaller {

namespace {

// A positive decimal process id; anything else is none.
std::optional<pid_t> processId(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long long value = std::stoll(text);
    if (value <= 0 || value > INT_MAX)
        return std::nullopt;
    return static_cast<pid_t>(value);
}

QString standardised(const std::string& path) {
    return QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
}

// The path standardised, with the links of its folder followed (as the trust's folders are, so that
// the two compare equal) and the item itself kept as named: a link in its place is still seen, and
// refused, by the steps that look at it.
QString resolvedItem(const std::string& path) {
    const QFileInfo item(standardised(path));
    if (item.fileName().isEmpty())
        return item.filePath();
    return QDir::cleanPath(Updates::resolvedPath(item.path()) + QLatin1Char('/') + item.fileName());
}

// The process to wait for, held by a pidfd from the start so that its id cannot pass to another
// process meanwhile. `gone`: it had ended before.
struct Awaited {
    int descriptor = -1;
    bool gone = false;
    explicit Awaited(const std::optional<pid_t>& process) {
        if (!process)
            return;
        descriptor = static_cast<int>(::syscall(SYS_pidfd_open, *process, 0));
        gone = descriptor < 0 && errno == ESRCH;
    }
    ~Awaited() {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    Awaited(const Awaited&) = delete;
    Awaited& operator=(const Awaited&) = delete;
    bool ended(std::chrono::milliseconds limit) const {
        if (gone)
            return true;
        pollfd watch{descriptor, POLLIN, 0};
        return descriptor >= 0 && ::poll(&watch, 1, static_cast<int>(limit.count())) == 1;
    }
};

bool waited(const Setup& setup, const std::optional<pid_t>& after, const Awaited& process) {
    if (!after)
        return true;
    say(setup, QStringLiteral("waiting for %1 to quit").arg(*after));
    if (process.ended(setup.waitLimit))
        return true;
    say(setup, QStringLiteral("it did not quit, so nothing is installed"));
    return false;
}

}  // namespace

std::optional<Options> parseOptions(const std::vector<std::string>& arguments) {
    std::optional<std::string> image;
    std::optional<std::string> staged;
    std::optional<std::string> into;
    Options options;
    bool afterGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasNext = i + 1 < arguments.size();
        if (argument == "--staged" || argument == "--into" || argument == "--after") {
            if (!hasNext)
                return std::nullopt;
            const std::string& value = arguments[++i];
            if (argument == "--staged")
                staged = value;
            else if (argument == "--into")
                into = value;
            else {
                // No process to wait for would let the install run while the application may still.
                options.after = processId(value);
                afterGiven = true;
                if (!options.after)
                    return std::nullopt;
            }
        } else if (argument == "--relaunch") {
            options.relaunch = true;
        } else if (image || argument.rfind("--", 0) == 0) {
            return std::nullopt;
        } else {
            image = argument;
        }
    }
    if (!into || into->empty() || image.has_value() == staged.has_value() || (afterGiven && !options.after))
        return std::nullopt;
    options.source = image ? Options::Source::image : Options::Source::staged;
    options.path = image ? QString::fromStdString(*image) : resolvedItem(*staged);
    options.app = resolvedItem(*into);
    return options;
}

void say(const Setup& setup, const QString& text) {
    const QByteArray line =
        (QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8();
    // One write, so that lines of two writers never interleave.
    const ssize_t written = ::write(setup.log, line.constData(), static_cast<size_t>(line.size()));
    (void)written;
}

bool waitForExit(pid_t process, std::chrono::milliseconds limit) { return Awaited(process).ended(limit); }

void discard(const QString& path) {
    const QFileInfo item(path);
    if (item.isSymLink() || !item.isDir())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
    QDir().rmdir(item.absolutePath());
}

int run(const std::vector<std::string>& arguments) { return run(arguments, productSetup()); }

int run(const std::vector<std::string>& arguments, const Setup& setup) {
    const std::optional<Options> options = parseOptions(arguments);
    if (!options) {
        say(setup, QLatin1String(kUsage));
        return 2;
    }
    const Awaited process(options->after);
    // After the swap the replaced copy is kept as the previous one: only a proved Tambri is replaced.
    if (!Updates::signedManifest(options->app, setup.trust.publicKey)) {
        say(setup, options->app + QStringLiteral(" is not an installed Tambri, so nothing is installed"));
        if (options->source == Options::Source::staged)
            discardStaged(setup, options->path);
        return 1;
    }
    bool installed = false;
    // One installer at a time: a second one ends here, and the first one's kept copy stays. A lock
    // file that cannot be used is named, with what to do, rather than passed off as an install.
    Updates::InstallLock::Refusal refusal = Updates::InstallLock::Refusal::none;
    QString problem;
    const std::optional<Updates::InstallLock> lock = Updates::InstallLock::take(setup.trust, &refusal, &problem);
    if (!lock) {
        say(setup, refusal == Updates::InstallLock::Refusal::held
                       ? QStringLiteral("another install is under way, so nothing is installed")
                       : problem);
        if (options->source == Options::Source::staged)
            discardStaged(setup, options->path);
    } else if (waited(setup, options->after, process)) {
        const std::function<bool()> work = [&] {
            if (setup.duringWork)
                setup.duringWork();
            if (options->source == Options::Source::staged)
                return install(setup, options->path, options->app);
            const std::optional<QString> staged = prepare(setup, options->path, options->app);
            return staged && install(setup, *staged, options->app);
        };
        installed = options->relaunch && setup.shownWhile ? setup.shownWhile(work) : work();
    } else if (options->source == Options::Source::staged) {
        discardStaged(setup, options->path);
    }
    if (options->relaunch) {
        say(setup, QStringLiteral("opening ") + options->app);
        const std::string program = (options->app + QStringLiteral("/bin/tambri")).toStdString();
        if (!setup.jobs || !setup.jobs->submit({program}, Updates::updatesFolder(setup.trust) + QStringLiteral("/install.log")))
            say(setup, QString::fromStdString(program) + QStringLiteral(" would not start"));
    }
    return installed ? 0 : 1;
}

void resumeAtStart(char** argv) { resumeAtStart(argv, productSetup()); }

void resumeAtStart(char** argv, Setup setup) {
    const QString app = QDir::cleanPath(Updates::installFolder(setup.trust));
    // The installed copy keeps the user's way to start it (made by the first install by hand too).
    if (Updates::runsInstalled(setup.trust))
        keepStartPath(setup);
    if (!QFileInfo::exists(markPath(app)) && !QFileInfo(markPath(app)).isSymLink())
        return;
    const QString updates = Updates::updatesFolder(setup.trust);
    QDir().mkpath(updates);
    const int log = ::open(QFile::encodeName(updates + QStringLiteral("/install.log")).constData(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    setup.log = log >= 0 ? log : 2;
    struct stat running {};
    const bool known = ::stat("/proc/self/exe", &running) == 0;
    const QString tree = setup.trust.runningTree;
    const bool oneOfTheCopies = tree == app || tree == previousPath(app) || tree.startsWith(updates + QStringLiteral("/staging-"));
    // An installer at work finishes its own install; this start leaves it alone. A lock file that
    // cannot be used holds no installer either, and never keeps a cut install from being finished.
    Updates::InstallLock::Refusal refusal = Updates::InstallLock::Refusal::none;
    QString problem;
    const std::optional<Updates::InstallLock> lock = Updates::InstallLock::take(setup.trust, &refusal, &problem);
    if (refusal == Updates::InstallLock::Refusal::held) {
        say(setup, QStringLiteral("an install is under way, so this start leaves it to finish"));
    } else {
        if (refusal == Updates::InstallLock::Refusal::unusable)
            say(setup, problem);
        resumeInstall(setup, app);
    }
    if (log >= 0)
        ::close(log);
    const QByteArray program = QFile::encodeName(app + QStringLiteral("/bin/tambri"));
    struct stat installed {};
    if (!known || !oneOfTheCopies || ::stat(program.constData(), &installed) != 0 ||
        (installed.st_dev == running.st_dev && installed.st_ino == running.st_ino))
        return;
    ::execv(program.constData(), argv);  // on failure this copy runs on
}

Setup productSetup() {
    Setup setup;
    setup.trust = Updates::builtTrust();
    setup.exchange = exchangePaths;
    setup.jobs = std::make_shared<DetachedProcesses>();
    return setup;
}

}  // namespace tambri::UpdateInstaller
