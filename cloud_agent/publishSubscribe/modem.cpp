/*
 * Brings up the cellular PPP link and reads the modem's identity. connect4GModem has the files
 * installed, runs pon and then waits for ppp0 to make it the default route; getCellularModemData
 * asks the modem by AT commands and stores the answers in shared texts, from which
 * pellorModemDataText builds its message. Shell commands go through runModemCommand, where a test
 * can put in its own runner. The retry loops of the start end at the stop request.
 */
#include "publishSubscribe/modem.h"

#include "clock.h"
#include "log.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/connection_status.h"
#include "publishSubscribe/dbus_link.h"
#include "run_tool.h"

#include <chrono>
#include <cstdio>
#include <cstring>

using namespace std::chrono_literals;

SharedText imei(modemTextSize);
SharedText simNum(modemTextSize);
SharedText imeisv(modemTextSize);
std::atomic<uint8_t> imeiLength{0};

namespace {

std::atomic<ModemCommandRunner> runnerOverride{nullptr};
constexpr int ponRuns = 5;
constexpr int pppChecks = 5;
constexpr size_t modemDataLimit = 126;

int shellCommand(const char* commandLine, std::string* output)
{
    // Without output the tool's standard output is /dev/null, so a daemon it leaves behind
    // (pppd) holds no pipe of ours.
    if (output == nullptr)
        return runTool({"/bin/sh", "-c", commandLine});
    return runToolOutput({"/bin/sh", "-c", commandLine}, *output, atReplySize - 1);
}

bool stopRequested()
{
    return threadExit.load() != 0;
}

// The pauses of the PPP start; they end at the stop request.
void linkPause()
{
    agentSleep(gwclock::scaled(5s));
}

bool pppInterfaceListed()
{
    std::string output;
    runModemCommand("ifconfig | grep ppp0", &output);
    // Judged by the output, as the exit status is dropped: grep prints nothing when no line names
    // ppp0.
    return !output.empty() && output[0] != '\n';
}

std::string token(const char* reply, const char* prefix)
{
    char value[modemTextSize];
    extractString(reply, prefix, value);
    return value;
}

} // namespace

int runModemCommand(const char* commandLine, std::string* output)
{
    if (output != nullptr)
        output->clear();
    ModemCommandRunner runner = runnerOverride.load();
    return (runner != nullptr ? runner : shellCommand)(commandLine, output);
}

void setModemCommandRunnerForTests(ModemCommandRunner runner)
{
    runnerOverride.store(runner);
}

void reportModemFailure()
{
    sendIotStatus(MODEM_FAILURE);
}

void connect4GModem()
{
    LOG_INFO("Connect CELLULAR Modem");
    configure4GModem();
    // pon is repeated only while it fails, but the pause follows a success too, giving the
    // interface time to appear. With five runs and five checks, the 5 s pauses add up to at most
    // 50 s before scaling.
    for (int run = 0; run < ponRuns && !stopRequested(); ++run) {
        int status = runModemCommand("cd /etc/ppp/peers/ && pon provider_korvex");
        linkPause();
        if (status == 0)
            break;
    }
    for (int check = 0; check < pppChecks && !stopRequested(); ++check) {
        bool found = pppInterfaceListed();
        if (found) {
            LOG_INFO("Interface ppp0 was found");
            LOG_INFO("Set ppp0 as default");
            // The old default route goes first, as adding a second one with the same metric would
            // be refused. The result is ignored, since there may be no route to delete.
            runModemCommand("ip route del default");
            runModemCommand("ip route add default dev ppp0");
        } else {
            LOG_INFO("Interface ppp0 was not found");
        }
        linkPause();
        if (found)
            break;
    }
}

void getCellularModemData()
{
    imei.set("");
    simNum.set("");
    char reply[atReplySize] = {};
    sendATCommand("AT+CGSN", reply, sizeof reply);
    std::string number = token(reply, "AT+CGSN");
    imei.set(number);
    imeiLength.store(static_cast<uint8_t>(number.size()));
    sendATCommand("AT+CCID", reply, sizeof reply);
    simNum.set(token(reply, "+CCID:"));
    sendATCommand("AT+IMEISV", reply, sizeof reply);
    imeisv.set(std::strstr(reply, "ERROR") != nullptr ? "NA" : token(reply, "AT+IMEISV"));
}

std::string pellorModemDataText(const char* signal)
{
    char text[modemDataLimit + 1];
    // The fixed text takes 86 of the 126 characters, which leaves 40 for the values: a 15-digit
    // IMEI, its length "15" and a 20-digit SIM number use 37, so 3 remain for the signal.
    std::snprintf(text, sizeof text,
                  "{\"event\":\"pellorModemData\", \"IMEI\":\"%s\", \"SIM_NUM\":\"%s\", \"Signal Str\":\"%s\", "
                  "\"imeiLength\":\"%u\"}",
                  imei.get().c_str(), simNum.get().c_str(), signal != nullptr ? signal : "",
                  static_cast<unsigned>(imeiLength.load()));
    return text;
}

int sendToPellorModemData(const char* signal)
{
    return notifyStatusWrapper(pellorModemDataText(signal).c_str());
}
