// A scripted modem on real ptys for the agent's unit tests. Each port is a pty pair whose
// slave is reached through a link under the test root (ROOT/dev/ttyUSB3 -> /dev/pts/N), so
// the AT channel opens, sets up and reads a real terminal. serve() answers what the agent has
// written; the fixture calls it from the recording sleeper, so an answer is waiting when the
// agent reads after its pause.
#pragma once

#include "agent_test_support.h"

#include "sendATCommand/at_channel.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace agenttest {

class PtyModem {
public:
    explicit PtyModem(std::string root) : root_(std::move(root)) {}
    ~PtyModem()
    {
        for (auto& entry : ports_)
            close(entry.second.master);
    }
    PtyModem(const PtyModem&) = delete;
    PtyModem& operator=(const PtyModem&) = delete;

    // atAnswer: the answer to a bare "AT" (nothing for silence).
    void addPort(const std::string& name, std::optional<std::string> atAnswer = "OK")
    {
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            std::abort();
        std::filesystem::create_directories(root_ + "/dev");
        std::filesystem::create_symlink(ptsname(master), root_ + "/dev/" + name);
        ports_[name] = Port{master, std::move(atAnswer), ""};
    }
    void removePort(const std::string& name)
    {
        std::filesystem::remove(root_ + "/dev/" + name);
        close(ports_.at(name).master);
        ports_.erase(name);
    }
    // The answer between the echo's "\r\r\n" and "\r\n\r\nOK\r\n".
    void reply(const std::string& command, const std::string& answer)
    {
        replies_[command] = command + "\r\r\n" + answer + "\r\n\r\nOK\r\n";
    }
    void rawReply(const std::string& command, std::string bytes) { replies_[command] = std::move(bytes); }
    void error(const std::string& command) { replies_[command] = command + "\r\r\nERROR\r\n"; }
    void silent(const std::string& command) { replies_[command] = ""; }

    void serve()
    {
        for (auto& [name, port] : ports_) {
            char chunk[4096];
            ssize_t got;
            while ((got = read(port.master, chunk, sizeof chunk)) > 0)
                port.pending.append(chunk, static_cast<size_t>(got));
            size_t end;
            while ((end = port.pending.find('\r')) != std::string::npos) {
                std::string command = port.pending.substr(0, end);
                port.pending.erase(0, end + 1);
                std::erase(command, '\n');
                if (!command.empty())
                    answer(name, port, command);
            }
        }
    }

    // Port and command of everything the agent sent, in order.
    std::vector<std::pair<std::string, std::string>> received;

private:
    struct Port {
        int master;
        std::optional<std::string> atAnswer;
        std::string pending;
    };

    void answer(const std::string& name, Port& port, const std::string& command)
    {
        received.emplace_back(name, command);
        std::string bytes;
        if (command == "AT") {
            if (port.atAnswer)
                bytes = "AT\r\r\n" + *port.atAnswer + "\r\n";
        } else {
            auto found = replies_.find(command);
            bytes = found != replies_.end() ? found->second : command + "\r\r\nERROR\r\n";
        }
        if (!bytes.empty() && write(port.master, bytes.data(), bytes.size()) < 0)
            std::abort();
    }

    std::string root_;
    std::map<std::string, Port> ports_;
    std::map<std::string, std::string> replies_;
};

// A test with the scripted modem answering during every pause, and the AT channel as at start.
class PtyModemTest : public AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        modem = std::make_unique<PtyModem>(root);
        recorder().onSleep = [this](long) { modem->serve(); };
        closeSerialPort();
        actualSerialInterfaceAT[0] = actualSerialInterfacePPP[0] = '\0';
        modemType = 0;
    }
    void TearDown() override
    {
        closeSerialPort();
        modem.reset();
        AgentTest::TearDown();
    }

    std::unique_ptr<PtyModem> modem;
};

} // namespace agenttest
