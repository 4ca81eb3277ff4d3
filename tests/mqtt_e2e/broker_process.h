// The test broker (mosquitto) as a child process of the test program, so a test can freeze it.
#pragma once

#include <string>
#include <sys/types.h>

namespace mqtt_e2e {

class BrokerProcess {
public:
    // Starts "mosquitto -c config" with its log in logPath; waits for it to be ready.
    BrokerProcess(const std::string& config, std::string logPath);
    ~BrokerProcess();
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    bool ready() const { return ready_; }
    void pause();  // SIGSTOP: the TCP links stay open, nothing is answered
    void resume(); // SIGCONT
    std::string log() const;
    // Waits until the log holds text at or after byte offset from; false after timeoutMs.
    bool waitLog(const std::string& text, int timeoutMs, size_t from = 0) const;

private:
    pid_t pid_ = -1;
    std::string logPath_;
    bool ready_ = false;
};

} // namespace mqtt_e2e
