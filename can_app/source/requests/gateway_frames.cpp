/*
 * Packs the gateway's version, addresses, signal strength and modem identity into frames that
 * share one CAN identifier and differ by the kind in data[0]. handleGatewayDataRequest sends the
 * whole set, choosing the signal part by network mode, and a busy flag keeps two runs from
 * overlapping. The single senders can also be called on their own and return the queue's result
 * for their frame. Sending a MAC frame also refreshes two texts under a mutex, which the getters
 * later copy out.
 */
#include "requests/gateway_frames.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/fryer_config.h"
#include "dbus/command_state.h"
#include "log.h"
#include "requests/can_requests.h"
#include "requests/json_value.h"
#include "requests/request_queue.h"
#include "services/gateway_info.h"
#include "services/wifi.h"

namespace {

// These values go out on the bus, so they must not be renumbered. Further SIM frames count up from
// kindSimFirst as 7, 8, 9 and so on, which leaves no room for a new kind directly after it.
enum GatewayInfoKind : uint8_t {
    kindVersion = 0,
    kindIpAddress = 1,
    kindWifiSignal = 2,
    kindMacAddress = 3,
    kindCellularSignal = 4,
    kindImeiFirst = 5,
    kindImeiSecond = 6,
    kindSimFirst = 7,
};

constexpr int networkWifi = 1;
constexpr int networkEthernet = 2;
constexpr int networkCellular = 3;

// Guards both MAC texts, which are rewritten together: one gets the address, the other NULL.
std::mutex macTextMutex;
char wifiMacText[64];
char ethernetMacText[64];

std::atomic<uint8_t> gatewayDataRequestBusy{0};

uint8_t connectionStatusByte()
{
    return static_cast<uint8_t>(getIotConnectionStatusValue());
}

} // namespace

int sendSuiVersionFrame(uint8_t major, uint8_t minor, uint8_t build)
{
    int queued = queueCanFrame(canreq::gatewayInfo, 5, {kindVersion, major, minor, build, 0});
    if (queued == 0)
        LOG_ERROR("Send version failed ");
    return queued;
}

int sendIpAddressFrame(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    int queued = queueCanFrame(canreq::gatewayInfo, 5, {kindIpAddress, a, b, c, d});
    if (queued == 0)
        LOG_ERROR("Send ip address failed ");
    return queued;
}

int sendWifiSignalFrame(int linkQuality, int level, int noise)
{
    // The casts keep the low eight bits, so a level of -60 goes out as 196.
    int queued = queueCanFrame(canreq::gatewayInfo, 5,
                               {kindWifiSignal, static_cast<uint8_t>(linkQuality), static_cast<uint8_t>(level),
                                static_cast<uint8_t>(noise), connectionStatusByte()});
    if (queued == 0)
        LOG_ERROR("send wifi signal failed ");
    return queued;
}

int sendMacAddressFrame()
{
    bool wifi = getNetworkMode() == networkWifi;
    char interfaceName[32] = "eth0";
    // Every mode other than Wi-Fi reports eth0. The name is emptied first, so a lookup that writes
    // nothing does not leave eth0 in place.
    if (wifi) {
        interfaceName[0] = '\0';
        getWirelessInterfaceName(interfaceName);
    }
    // Zeroed, so a lookup that writes nothing results in an all-zero address in the frame.
    uint8_t mac[6] = {};
    getInterfaceMacAddress(interfaceName, mac);
    return sendMacAddressFrameFor(wifi, mac);
}

int sendMacAddressFrameFor(bool wifi, const uint8_t mac[6])
{
    {
        // The lock covers only the texts and is released before queueing, so readers do not wait
        // for the queue. The texts change even when the frame cannot be queued.
        std::lock_guard<std::mutex> lock(macTextMutex);
        char address[32];
        // %x writes no leading zeros: a byte 0x0A appears as "a".
        std::snprintf(address, sizeof address, "%x:%x:%x:%x:%x:%x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        if (wifi) {
            std::snprintf(wifiMacText, sizeof wifiMacText, "WiFiMAC=%s", address);
            std::snprintf(ethernetMacText, sizeof ethernetMacText, "EthernetMAC=NULL");
        } else {
            std::snprintf(ethernetMacText, sizeof ethernetMacText, "EthernetMAC=%s", address);
            std::snprintf(wifiMacText, sizeof wifiMacText, "WiFiMAC=NULL");
        }
    }
    int queued = queueCanFrame(canreq::gatewayInfo, 7, {kindMacAddress, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]});
    if (queued == 0)
        LOG_ERROR("Send mac address failed ");
    return queued;
}

int sendCellularSignalFrame(const char* signal)
{
    // A null or non-numeric signal goes out as 0. The connection status follows in data[2], and
    // the remaining four bytes are zero.
    int queued = queueCanFrame(canreq::gatewayInfo, 7,
                               {kindCellularSignal, static_cast<uint8_t>(leadingDecimal(signal)), connectionStatusByte()});
    if (queued == 0)
        LOG_ERROR("send Cellular signal strength failed ");
    return queued;
}

size_t packBcdDigits(const char* text, uint8_t* out, size_t outSize)
{
    size_t length = text != nullptr ? std::strlen(text) : 0;
    size_t bytes = 0;
    // "12345" gives 0x12, 0x34, 0x50, because the low four bits of an ASCII digit are its value.
    // Characters that do not fit in outSize bytes are dropped.
    for (size_t i = 0; i < length && bytes < outSize; i += 2, ++bytes) {
        uint8_t high = static_cast<uint8_t>(text[i] & 0x0F);
        uint8_t low = i + 1 < length ? static_cast<uint8_t>(text[i + 1] & 0x0F) : 0;
        out[bytes] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

int sendImei(const char* imei, const char* imeiLength)
{
    // A 15-digit IMEI fills bytes 0 to 7, with its last digit in the high nibble of packed[7]; the
    // rest stays zero.
    uint8_t packed[12] = {};
    packBcdDigits(imei, packed, sizeof packed);
    std::int64_t length = leadingDecimal(imeiLength);
    // A nonzero length takes the place of the twelfth packed byte, so the text "15" ends the
    // second frame with 15.
    uint8_t last = length != 0 ? static_cast<uint8_t>(length) : packed[11];
    if (queueCanFrame(canreq::gatewayInfo, 7,
                      {kindImeiFirst, packed[0], packed[1], packed[2], packed[3], packed[4], packed[5]}) == 0)
        LOG_ERROR("send Cellular IMEI failed (pt1)");
    if (queueCanFrame(canreq::gatewayInfo, 7,
                      {kindImeiSecond, packed[6], packed[7], packed[8], packed[9], packed[10], last}) == 0)
        LOG_ERROR("send Cellular IMEI failed (pt2)");
    return 0;
}

int sendSimNum(const char* simNumber)
{
    size_t length = simNumber != nullptr ? std::strlen(simNumber) : 0;
    if (length == 0)
        return 0;
    // The first frame carries the length byte and five characters, every later frame six.
    size_t frames = (length + 1 + 5) / 6;
    int result = 1;
    // For 20 characters, (20 + 6) / 6 = 4 frames go out with kinds 7 to 10, carrying 5, 6, 6 and 3
    // characters. A frame that fails sets the result to 0, but the later ones are still sent.
    for (size_t k = 0; k < frames; ++k) {
        uint8_t data[7] = {static_cast<uint8_t>(kindSimFirst + k)};
        size_t slot = 1;
        size_t first = 0;
        if (k == 0) {
            data[slot++] = static_cast<uint8_t>(length);
        } else {
            // One character less than a multiple of six, because the length byte took a slot in
            // the first frame: frame 1 starts at character 5, frame 2 at 11.
            first = 6 * k - 1;
        }
        for (size_t c = first; slot < sizeof data && c < length; ++c)
            data[slot++] = static_cast<uint8_t>(simNumber[c]);
        logPrintf("Msg identifier [%d]", data[0]);
        if (queueCanFrame(canreq::gatewayInfo, 7, data) == 0) {
            LOG_ERROR("send Cellular SIM NUM failed (pt1)");
            result = 0;
        }
    }
    return result;
}

void sendCellularInfo(const char* imei, const char* simNumber, const char* signal, const char* imeiLength)
{
    sendCellularSignalFrame(signal);
    sendImei(imei, imeiLength);
    sendSimNum(simNumber);
}

void sendStoredCellularInfo()
{
    // The local copy keeps the strings alive while their c_str pointers are in use.
    ModemData modem = getModemData();
    sendCellularInfo(modem.imei.c_str(), modem.simNumber.c_str(), modem.signalStrength.c_str(),
                     modem.imeiLength.c_str());
}

std::string getWifiMacText()
{
    // The returned string is built before the lock is released, so it cannot hold a half-written
    // text.
    std::lock_guard<std::mutex> lock(macTextMutex);
    return wifiMacText;
}

std::string getEthernetMacText()
{
    std::lock_guard<std::mutex> lock(macTextMutex);
    return ethernetMacText;
}

void handleGatewayDataRequest()
{
    // exchange tests and sets in one step. A request that arrives during a run is dropped, not
    // kept for later.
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
        // Ethernet has no signal to report, but the frame still carries the connection status in
        // its last byte.
        sendWifiSignalFrame(0, 0, 0);
        break;
    default:
        break;
    }
    // Every path after the exchange has to reach this store, or all later requests would be
    // ignored.
    gatewayDataRequestBusy.store(0);
}

void resetGatewayFrameState()
{
    std::lock_guard<std::mutex> lock(macTextMutex);
    wifiMacText[0] = '\0';
    ethernetMacText[0] = '\0';
    gatewayDataRequestBusy.store(0);
}
