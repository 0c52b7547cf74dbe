// Starting a program that outlives us: the installer job the application hands over to, and the
// application the installer opens again. A job runs in a session of its own, reads /dev/null,
// appends its output to a log file, inherits no other descriptor and is never waited for.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace tambri {

class OneOffJobs {
public:
    virtual ~OneOffJobs() = default;
    // Starts `arguments` (the program's path first); false when it could not be started.
    virtual bool submit(const std::vector<std::string>& arguments, const QString& logPath) = 0;
};

// The product's jobs: posix_spawn with a new session.
class DetachedProcesses : public OneOffJobs {
public:
    bool submit(const std::vector<std::string>& arguments, const QString& logPath) override;
};

// The path of the running executable (/proc/self/exe); empty when it cannot be read.
std::string ownExecutable();

}  // namespace tambri
