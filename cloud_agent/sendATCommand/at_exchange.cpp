// One AT command exchange and the token reader of its replies.
#include "sendATCommand/at_channel.h"

#include "log.h"
#include "publishSubscribe/agent_sleep.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// Leaves one byte of the largest reply for the terminator.
constexpr size_t replyLimit = atReplySize - 1;
}

int sendATCommand(const char* command, char* reply, size_t size)
{
    if (reply == nullptr || size == 0)
        return 0;
    // Set before the port check, so the caller finds an empty text when there is no port.
    reply[0] = '\0';
    // A null command sends a bare CR LF.
    std::string text = std::string(command != nullptr ? command : "") + "\r\n";
    ssize_t got = 0;
    {
        // The inner block frees the channel right after the read, so the wait after a silent modem
        // does not hold up other threads.
        AtChannelLock lock;
        if (checkSerialInterface() == 0)
            return 0;
        if (write(serial_fd_AT, text.data(), text.size()) < 0)
            LOG_ERROR("Write error - %s \n", std::strerror(errno));
        // The modem answers within the second; what comes later is cut off.
        agentSleep(1s);
        // read adds no terminator; the zeros do, since at most size - 1 bytes are read.
        std::memset(reply, 0, size);
        got = read(serial_fd_AT, reply, std::min(size - 1, replyLimit));
    }
    // The port is non-blocking: with nothing waiting, read fails at once and ends up here as well.
    if (got <= 0) {
        reply[0] = '\0';
        LOG_INFO("no output from modem");
        agentSleep(1s);
        return 0;
    }
    std::replace(reply, reply + got, '\n', '\t');
    return 1;
}

// The result is the prefix length, not the token's: "+CSQ: 17,99" with prefix "+CSQ:" gives 5 and
// "17,99". An empty token also gives 5, so check output too.
int extractString(const char* reply, const char* prefix, char* output)
{
    output[0] = '\0';
    const char* found = std::strstr(reply, prefix);
    if (found == nullptr)
        return 0;
    const char* token = found + std::strlen(prefix);
    while (*token == ' ' || *token == '\t')
        ++token;
    size_t length = std::strcspn(token, " \t\n");
    length = std::min(length, modemTextSize - 1);
    std::memcpy(output, token, length);
    output[length] = '\0';
    return static_cast<int>(std::strlen(prefix));
}
