/*
 * Starts a tool, optionally collects its output through a pipe, and waits for its end. Each public
 * run function only describes its streams in a Streams value; spawnAndWait does the work in a
 * fixed order: check arguments, wire descriptors, spawn, drain the pipe, reap the child. Exit
 * statuses are 0 to 255, so the negative results cannot be mistaken for one. ensureToolSearchPath
 * changes the environment that the spawn later searches and passes on.
 */
#include "run_tool.h"

#include "log.h"
#include "unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Owns the spawn settings for one start.
struct SpawnSettings {
    SpawnSettings()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        for (int number : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGABRT, SIGPIPE})
            sigaddset(&stopSignals, number);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &stopSignals);
        // The mask and the default set stored above take effect only with these flags.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // A copy would destroy the same spawn objects twice.
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Takes the error as an argument because posix_spawnp returns its error number instead of setting
// errno.
int notStarted(const char* tool, int error)
{
    LOG_ERROR("%s could not be started: %s", tool, std::strerror(error));
    return toolNotStarted;
}

// Where the tool's output goes: captured (standard output, its errors too, or its errors alone),
// into a descriptor of the caller, or nowhere.
struct Streams {
    std::string* captured = nullptr;
    // Bytes past the limit are still read, then dropped.
    size_t limit = 0;
    bool withErrors = false;
    int outputFd = -1; // standard output into this descriptor; captured then holds the errors
};

int spawnAndWait(const std::vector<const char*>& arguments, const Streams& streams)
{
    std::string* output = streams.captured;
    size_t limit = streams.limit;
    std::vector<char*> argv;
    for (const char* argument : arguments) {
        // A null in the middle would end argv early and silently hide the arguments after it.
        if (argument == nullptr)
            return toolNotStarted;
        argv.push_back(const_cast<char*>(argument));
    }
    if (argv.empty())
        return toolNotStarted;
    argv.push_back(nullptr);

    SpawnSettings settings;
    UniqueFd readEnd, writeEnd;
    if (output != nullptr) {
        int pipeFds[2];
        // Close-on-exec keeps the pipe's own ends out of the tool; the dup2 copies made below do
        // not inherit the flag and stay open.
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return notStarted(argv[0], errno);
        readEnd.reset(pipeFds[0]);
        writeEnd.reset(pipeFds[1]);
        // With outputFd 7 and a capture string, the pipe carries standard error alone and
        // descriptor 7 becomes standard output.
        if (streams.outputFd < 0)
            posix_spawn_file_actions_adddup2(&settings.actions, writeEnd.get(), STDOUT_FILENO);
        if (streams.withErrors || streams.outputFd >= 0)
            posix_spawn_file_actions_adddup2(&settings.actions, writeEnd.get(), STDERR_FILENO);
    }
    if (streams.outputFd >= 0)
        posix_spawn_file_actions_adddup2(&settings.actions, streams.outputFd, STDOUT_FILENO);
    else if (output == nullptr)
        posix_spawn_file_actions_addopen(&settings.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    int started = posix_spawnp(&child, argv[0], &settings.actions, &settings.attributes, argv.data(), environ);
    // The parent's write end must go before the loop, or read would never report the end. After a
    // failed spawn this also ends the loop at once, leaving the output empty.
    writeEnd.reset();
    if (output != nullptr) {
        output->clear();
        char chunk[256];
        ssize_t got;
        while ((got = read(readEnd.get(), chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
            // With limit 1023 and full chunks of 256, three chunks give 768 bytes and the fourth
            // adds only 255.
            if (got > 0 && output->size() < limit)
                output->append(chunk, std::min(static_cast<size_t>(got), limit - output->size()));
        }
    }
    if (started != 0)
        return notStarted(argv[0], started);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return toolEndedAbnormally;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : toolEndedAbnormally;
}

} // namespace

void ensureToolSearchPath()
{
    const char* path = std::getenv("PATH");
    // An empty PATH counts as set, so setenv needs its overwrite argument 1 to replace it.
    if (path == nullptr || path[0] == '\0')
        setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
}

int runTool(std::initializer_list<const char*> arguments)
{
    return spawnAndWait(arguments, Streams{});
}

int runToolOutput(std::initializer_list<const char*> arguments, std::string& output, size_t limit)
{
    return spawnAndWait(arguments, Streams{&output, limit});
}

int runToolOutputAndErrors(std::initializer_list<const char*> arguments, std::string& output, size_t limit)
{
    return spawnAndWait(arguments, Streams{&output, limit, true});
}

int runToolFirstLine(std::initializer_list<const char*> arguments, std::string& firstLine)
{
    int result = spawnAndWait(arguments, Streams{&firstLine, 1023});
    // Without a newline find gives npos and substr keeps the whole text.
    firstLine = firstLine.substr(0, firstLine.find('\n'));
    return result;
}

int runToolToFd(const std::vector<const char*>& arguments, int outputFd, std::string* errors, size_t limit)
{
    // In Streams a negative descriptor means none, so the output would go to /dev/null instead of
    // failing.
    if (outputFd < 0)
        return toolNotStarted;
    return spawnAndWait(arguments, Streams{errors, limit, false, outputFd});
}
