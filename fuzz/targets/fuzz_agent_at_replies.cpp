// The modem's AT replies: the exchanges of the modem identity, the service-tester statistics
// and the cellular network report, each answered by the next reply of the input (replies
// separated by the byte 0x01; an empty one is no answer), then the reply parsers on their own.
// The AT port is one end of a socket pair; the modem's answer goes in while the exchange takes
// its one-second pause.
#include "agent_env.h"

#include "publishSubscribe/modem.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <vector>

namespace {

struct Modem {
    int fd = -1;
    std::vector<std::string> replies;
    size_t next = 0;
};

Modem modem;

// Stands in for the pause: a command waiting on the modem's side is answered.
void modemPause(std::chrono::milliseconds)
{
    char command[256];
    bool asked = false;
    while (recv(modem.fd, command, sizeof command, MSG_DONTWAIT) > 0)
        asked = true;
    if (!asked || modem.next >= modem.replies.size())
        return;
    const std::string& reply = modem.replies[modem.next++];
    if (!reply.empty() && send(modem.fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
        std::abort();
}

void parse(const std::string& reply)
{
    char value[modemTextSize];
    for (const char* prefix : {"+CSQ:", "AT+CGSN", "+CCID:", "AT+IMEISV", "+CGMI", ""})
        extractString(reply.c_str(), prefix, value);
    const int number = csqNumber(reply.c_str());
    cellularLevel(number);
    csqSignalStrength(reply.c_str());
    readTelitData(reply.c_str());
    readQuectelData(reply.c_str());
    for (int slot = 0; slot < 4; ++slot) {
        valueSlot(telit_values, slot);
        valueSlot(quectel_values, slot);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::AgentEnvironment& environment = fuzz::agentEnvironment();
    environment.reset();
    static const bool linked = [&environment] {
        // The port must be a character device: the name leads to /dev/null, the data go
        // through the socket pair.
        std::filesystem::create_symlink("/dev/null", environment.path("/modem_at"));
        return true;
    }();
    (void)linked;
    fuzz::Input input(data, size);
    modem = Modem{};
    while (!input.empty() && modem.replies.size() < 24)
        modem.replies.emplace_back(input.text('\x01'));

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        std::abort();
    modem.fd = pair[1];
    {
        AtChannelLock lock;
        std::strcpy(actualSerialInterfaceAT, "/modem_at");
        serial_fd_AT = pair[0];
        modemType = 1;
    }
    std::strcpy(deviceConfigContent[slot::NetworkType], "CELLULAR");
    networkMode.set("CELLULAR");
    setAgentSleepForTests(modemPause);
    getCellularModemData();
    gatherVettorStat();
    gatherVettorSignalData();
    char report[networkReportSize];
    getNetwork(report, "CELLULAR");
    setAgentSleepForTests([](std::chrono::milliseconds) {});
    {
        AtChannelLock lock;
        serial_fd_AT = -1;
        actualSerialInterfaceAT[0] = '\0';
    }
    close(pair[0]);
    close(pair[1]);

    for (const std::string& reply : modem.replies)
        parse(reply);
    sendToPellorModemData(modem.replies.empty() ? "" : modem.replies[0].c_str());
    return 0;
}
