/*
 * Starts a tool with posix_spawnp, waits for it and turns its end into one number. runTool
 * discards standard output, while runToolFirstLine reads it through a pipe; both share
 * spawnAndWait. The call blocks until the tool ends, and the list must hold at least the tool's
 * name.
 */
#include "main/run_tool.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

int spawnAndWait(std::initializer_list<const char*> arguments, std::string* firstLine)
{
    std::vector<char*> argv;
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    // The argument array has to end with a null pointer, which is how the new process finds its
    // length.
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of the tool; the duplicate made on its standard output
    // does not carry that flag.
    if (firstLine != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (firstLine != nullptr)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (firstLine != nullptr) {
        // The parent's write end must be closed first, or read would never see the end of the
        // output.
        close(pipeFds[1]);
        std::string output;
        char chunk[256];
        ssize_t got;
        // Reading goes on after the text is long enough, so a talkative tool does not block on a
        // full pipe. At 1022 bytes one more chunk of 256 still fits, which makes 1278 the most
        // kept.
        while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0 && output.size() < 1023)
                output.append(chunk, static_cast<size_t>(got));
        }
        close(pipeFds[0]);
        *firstLine = output.substr(0, output.find('\n'));
    }
    // Tested only after the pipe is closed, so a failed start leaks no descriptors.
    if (started != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int runTool(std::initializer_list<const char*> arguments)
{
    return spawnAndWait(arguments, nullptr);
}

int runToolFirstLine(std::initializer_list<const char*> arguments, std::string& firstLine)
{
    return spawnAndWait(arguments, &firstLine);
}
