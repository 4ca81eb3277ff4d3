/*
 * Runs mosquitto as a child process and judges its state from its log file alone. The constructor
 * spawns it and sets ready_ once the log shows it running, pause() and resume() freeze and thaw it
 * by signal, and the destructor ends and reaps it.
 */
#include "broker_process.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace mqtt_e2e {

BrokerProcess::BrokerProcess(const std::string& config, std::string logPath) : logPath_(std::move(logPath))
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // O_TRUNC empties the log at each start, so waitLog cannot match a line of an earlier run.
    posix_spawn_file_actions_addopen(&actions, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* argv[] = {"mosquitto", "-c", config.c_str(), nullptr};
    int rc = posix_spawnp(&pid_, "mosquitto", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // The pid is unspecified after a failed spawn; -1 makes the destructor skip kill and
        // waitpid.
        pid_ = -1;
        return;
    }
    // Ready once it logs " running": then every listener is up with its TLS files loaded.
    ready_ = waitLog(" running\n", 5000);
}

BrokerProcess::~BrokerProcess()
{
    if (pid_ <= 0)
        return;
    // A stopped process leaves SIGTERM pending, so it is continued first; otherwise waitpid would
    // block.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

void BrokerProcess::pause()
{
    kill(pid_, SIGSTOP);
}

void BrokerProcess::resume()
{
    kill(pid_, SIGCONT);
}

std::string BrokerProcess::log() const
{
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool BrokerProcess::waitLog(const std::string& text, int timeoutMs, size_t from) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (log().find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace mqtt_e2e
