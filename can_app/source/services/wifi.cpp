/*
 * Runs a set-up script from an endless thread loop, once at start and again when a reconnect is
 * requested. The loop's state passes from turn to turn of wifiConnectionStep, while other threads
 * reach it through one flag kept under a mutex. A turn either idles, gives up after checking the
 * cloud status, or runs the script and then asks for a network status report. The flag stays set
 * until a turn skips or succeeds.
 */
#include "services/wifi.h"

#include "clock.h"
#include "dbus/command_state.h"
#include "events/cloud_events.h"
#include "log.h"
#include "run_tool.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::mutex wifiThreadLock;
uint8_t wifiReconnectRequested = 0; // under wifiThreadLock

void realSleep(std::chrono::milliseconds period)
{
    std::this_thread::sleep_for(period);
}

int realRunScript(const char* path)
{
    // A fixed path without arguments: the shell sees no outside text.
    return runTool({"/bin/sh", "-c", path});
}

const WifiThreadSeams realSeams = {realSleep, realRunScript};
// Holds just a pointer, so a replacement set must outlive every turn that may still use it.
std::atomic<const WifiThreadSeams*> activeSeams{&realSeams};

} // namespace

int initializeWifiThreadLock()
{
    // A std::mutex cannot fail to initialise; the flag starts cleared.
    std::lock_guard<std::mutex> lock(wifiThreadLock);
    wifiReconnectRequested = 0;
    return 0;
}

void destroyWifiThreadLock() {}

void setWifiReconnectFlag(int value)
{
    std::lock_guard<std::mutex> lock(wifiThreadLock);
    wifiReconnectRequested = value != 0 ? 1 : 0;
}

int getWifiReconnectFlag()
{
    std::lock_guard<std::mutex> lock(wifiThreadLock);
    return wifiReconnectRequested;
}

void wifiConnectionStep(WifiThreadState& state)
{
    const WifiThreadSeams& seams = *activeSeams.load();
    // The request is read here but not cleared, so it survives a turn that could not start the
    // shell; the next turn then arms the 5 minute wait again.
    if (getWifiReconnectFlag() == 1) {
        LOG_INFO("Need to reconnect");
        state.connectNeeded = true;
        state.waitFirst = true;
    }
    if (!state.connectNeeded) {
        seams.sleep(gwclock::scaled(60s));
        return;
    }
    LOG_INFO("Need to connect");
    if (state.waitFirst) {
        LOG_INFO("Waiting for 5 minutes before executing the script");
        seams.sleep(gwclock::scaled(300s));
        state.waitFirst = false;
        // Gives the link time to come back by itself before the script runs. Just the first
        // character decides, and an empty text counts as not '2'.
        if (getIotConnectionStatus().c_str()[0] != '2') {
            LOG_INFO("Skip reconnecting as connection state is not INTERNET_DISCONNECTED");
            state.connectNeeded = false;
            setWifiReconnectFlag(0);
            return;
        }
    }
    // Only a shell that did not start leads to another try; whatever other result comes back ends
    // the attempt.
    if (seams.runScript(kWifiSetupScript) == toolNotStarted) {
        LOG_ERROR("Failed to execute script: %s", kWifiSetupScript);
        // No shell now is likely no shell in a moment: wait before the next try.
        seams.sleep(gwclock::scaled(60s));
        return;
    }
    LOG_INFO("Script executed successfully: %s", kWifiSetupScript);
    state.connectNeeded = false;
    setWifiReconnectFlag(0);
    sendNetworkStatusRequestToCloud();
}

void setup_wifi_connection()
{
    LOG_INFO("Run detached setup_wifi_connection script");
    WifiThreadState state;
    for (;;)
        wifiConnectionStep(state);
}

void setWifiThreadSeams(const WifiThreadSeams* seams)
{
    activeSeams.store(seams != nullptr ? seams : &realSeams);
}
