/*
 * Answers requests for gateway data with a run of CAN frames: IP address, software version, MAC
 * address, then a frame on the network link chosen by the network mode. Two entry points share
 * these senders. A busy flag guards the data request alone; the version request neither tests nor
 * sets it.
 */
#include "services/gateway_answers.h"

#include "config/fryer_config.h"
#include "requests/gateway_frames.h"
#include "services/gateway_info.h"
#include "services/wifi.h"

#include <atomic>
#include <cstdint>

namespace {

constexpr int networkWifi = 1;
constexpr int networkEthernet = 2;
constexpr int networkCellular = 3;

std::atomic<uint8_t> gatewayDataRequestBusy{0};

} // namespace

int sendMacAddressFrame()
{
    bool wifi = getNetworkMode() == networkWifi;
    // Any mode other than Wi-Fi keeps "eth0", cellular included.
    char interfaceName[32] = "eth0";
    if (wifi) {
        interfaceName[0] = '\0';
        getWirelessInterfaceName(interfaceName);
    }
    uint8_t mac[6] = {};
    getInterfaceMacAddress(interfaceName, mac);
    return sendMacAddressFrameFor(wifi, mac);
}

void handleGatewayDataRequest()
{
    // The exchange tests and sets in one step, so of two simultaneous callers just one goes on.
    if (gatewayDataRequestBusy.exchange(1) != 0)
        return;
    sendIPCanData();
    sendSuiSoftwareVersion();
    sendMacAddressFrame();
    switch (getNetworkMode()) {
    case networkWifi:
        sendWifiSignal();
        break;
    case networkCellular:
        sendStoredCellularInfo();
        break;
    case networkEthernet:
        sendWifiSignalFrame(0, 0, 0);
        break;
    default:
        break;
    }
    gatewayDataRequestBusy.store(0);
}

void processVersionRequestMessage(const struct can_frame& frame)
{
    if (frame.data[3] != 1)
        return;
    sendIPCanData();
    sendSuiSoftwareVersion();
    sendMacAddressFrame();
    if (getNetworkMode() == networkWifi)
        sendWifiSignal();
}

void resetGatewayAnswersForTests()
{
    gatewayDataRequestBusy.store(0);
}
