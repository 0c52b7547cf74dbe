// Detached processes through posix_spawn.
#include "update/one_off_jobs.h"

#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <climits>

// Starts programs that go on without this process, and finds the path of the running one. The
// child gets this process's environment unchanged.
extern char** environ;

namespace tambri {

bool DetachedProcesses::submit(const std::vector<std::string>& arguments, const QString& logPath) {
    if (arguments.empty())
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    const QByteArray log = QFile::encodeName(logPath);
    // The child carries these actions out in the order added: output must point at the log before
    // descriptor 2 is copied from it, and closing from 3 up leaves just those three open.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> argv;
    // The pointers borrow from `arguments`, which outlives the call. argv[0] must be a path, as
    // posix_spawn does not search PATH.
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int failed = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed == 0;
}

std::string ownExecutable() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminating zero, so the string is built from the returned length.
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace tambri
