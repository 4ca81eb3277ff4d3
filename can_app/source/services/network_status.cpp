/*
 * Checks the active Wi-Fi or Ethernet link and sends a JSON fragment when its status differs from
 * the last one sent. checkNetworkStatus picks the branch by network mode, fills a fresh status
 * block through the table of probes, spreads "NA" or "No IP" into the address fields, and then
 * compares. Wi-Fi levels are averaged across calls, so lastSentNetworkStatus serves both as the
 * comparison value and as the memory that tells averageLevel whether to start anew. That state has
 * no lock and belongs to one thread; just the probe table pointer is atomic.
 */
#include "services/network_status.h"

#include "config/fryer_config.h"
#include "events/event_sink.h"
#include "events/json_text.h"
#include "log.h"
#include "services/network_probes.h"
#include "services/wifi_signal.h"

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int networkWifi = 1;
constexpr int networkEthernet = 2;
constexpr size_t statusTextSize = 4096;
constexpr size_t macTextSize = 24;
constexpr size_t interfaceNameSize = 128;
constexpr int8_t samplesPerGrade = 10;

// The order must follow the members of NetworkProbes. IPCheck and check_IP_type have the same
// signature, so swapping them would still compile.
const NetworkProbes realProbes = {
    getWirelessInterfaceName, readMacAddress, readLinkAttribute, wirelessToolOutput,
    IPCheck,                  check_IP_type,  sampleWifiLevel,   checkInternetAvailability,
};
std::atomic<const NetworkProbes*> activeProbes{&realProbes};

// Timer thread only.
NetworkStatusBlock lastSentNetworkStatus{};
// Starts full, so the first sample is graded at once instead of after ten checks.
int8_t wifiLevelSampleCount = samplesPerGrade;
int32_t wifiLevelSum = 0;

template <size_t N>
void setText(char (&field)[N], const char* text)
{
    std::snprintf(field, N, "%s", text);
}

template <size_t N>
bool is(const char (&field)[N], const char* text)
{
    return std::strcmp(field, text) == 0;
}

// Every tenth sample is graded on the mean of the last ten; the first after start, or after a
// quality of NA, alone and at once.
void averageLevel(const NetworkProbes& probes, NetworkStatusBlock& status, int sample)
{
    if (is(lastSentNetworkStatus.quality, "NA"))
        wifiLevelSampleCount = samplesPerGrade;
    // After a grading the count is 1 and the sum 0, so the next nine samples are just added,
    // bringing the count to 10. The status keeps the last sent quality and level meanwhile.
    if (wifiLevelSampleCount != samplesPerGrade) {
        wifiLevelSum += sample;
        ++wifiLevelSampleCount;
        return;
    }
    // The tenth sample completes the sum. Nine samples of -60 and one of -50 give -590, divided by
    // 10 is -59, which grades as "Good". After an empty or "NA" quality there is no full sum, so
    // the sample stands alone.
    if (!is(lastSentNetworkStatus.quality, "NA") && lastSentNetworkStatus.quality[0] != '\0') {
        wifiLevelSum += sample;
        sample = wifiLevelSum / samplesPerGrade;
    }
    wifiLevelSum = 0;
    wifiLevelSampleCount = 1;
    // The ping runs only when a sample is graded. Its failure replaces the grade, but the level is
    // still reported.
    setText(status.quality, probes.internetAvailable() == 0 ? "Ping Failed" : wifiQualityForLevel(sample));
    std::snprintf(status.signalStrength, sizeof status.signalStrength, "%d dBm", sample);
}

void checkWifiLink(const NetworkProbes& probes, NetworkStatusBlock& status, WifiDetailsBlock& details,
                   char* mac, char* interfaceName)
{
    // Carried over so that a check that merely collects a sample compares equal and sends nothing.
    // The address fields are not carried over; they are read anew.
    setText(status.quality, lastSentNetworkStatus.quality);
    setText(status.signalStrength, lastSentNetworkStatus.signalStrength);
    setWifiSecurityType(details, getConfKeyMgmt());
    if (probes.wirelessInterfaceName(interfaceName) != 1) {
        interfaceName[0] = '\0';
        LOG_ERROR("wireless interface name empty");
        probes.ipType("wlan0", status);
        return;
    }
    probes.readMac(interfaceName, mac, macTextSize);
    std::string tool = probes.wirelessToolOutput();
    setWifiFrequencyBand(details, frequencyFromWirelessTool(tool).c_str());
    setText(details.networkName, essidFromWirelessTool(tool).c_str());

    std::string state;
    int level = 0;
    // From here each test relies on the one before: link up, then an IPv4 address, then a level
    // sample. Only when all three hold does the average advance.
    if (!probes.readLinkAttribute("wlan0", "operstate", state) || state != "up") {
        setText(status.quality, "NA");
        setText(status.signalStrength, "NA");
    } else if (probes.ipCheck("wlan0", status) == 0) {
        setText(status.quality, "No IP");
        setText(status.signalStrength, "NA");
    } else if (probes.levelSample("wlan0", level) != 0) {
        // No socket or no statistics: no sample, as for a link that is down.
        setText(status.quality, "NA");
        setText(status.signalStrength, "NA");
    } else {
        averageLevel(probes, status, level);
    }
    // Samples from before a lost link must not enter the next mean. The count of 1 causes no
    // delay: once "NA" is the last sent quality, averageLevel sets it to full again.
    if (is(status.quality, "NA")) {
        wifiLevelSum = 0;
        wifiLevelSampleCount = 1;
    }
    probes.ipType("wlan0", status);
}

void checkEthernetLink(const NetworkProbes& probes, NetworkStatusBlock& status, WifiDetailsBlock& details,
                       char* mac)
{
    setText(status.signalStrength, "NA");
    setText(details.networkName, "NA");
    setText(details.frequencyBand, "NA");
    probes.readMac("eth0", mac, macTextSize);
    std::string carrier;
    // Linux refuses to read carrier while the interface is administratively down, so a failed read
    // counts the same as an unplugged cable.
    if (!probes.readLinkAttribute("eth0", "carrier", carrier) || carrier != "1")
        setText(status.quality, "NA");
    else if (probes.ipCheck("eth0", status) == 0)
        setText(status.quality, "No IP");
    else
        setText(status.quality, probes.internetAvailable() == 1 ? "Excellent" : "Ping Failed");
    probes.ipType("eth0", status);
}

std::string statusText(const char* networkType, const char* mac, const NetworkStatusBlock& status,
                       const WifiDetailsBlock& details)
{
    char text[statusTextSize];
    int length = std::snprintf(
        text, sizeof text,
        "{\"serialNumber\":\"%s\",\"brandId\":\"BRANVIK\",\"timestamp\":\"%" PRId64 "\",\"state\":{\"reported\":{"
        "\"networkType\":\"%s\",\"connectionStatus\":\"1\",\"macAddress\":\"%s\",\"ipAddress\":\"%s\","
        "\"subnetMask\":\"%s\",\"dnsAddress\":\"%s\",\"dhcp\":\"%s\",\"networkName\":\"%s\","
        "\"signalStrengthValue\":\"%s\",\"wifiSecurityTypeRsrp\":\"%s\",\"wifiFrequencyBandRsrq\":\"%s\"}}}",
        jsonText(getSerialNumber()).c_str(), eventEpochNow(), networkType, jsonText(mac).c_str(),
        jsonText(status.ipAddress).c_str(), jsonText(status.subnetMask).c_str(),
        jsonText(status.broadcastAddress).c_str(), jsonText(status.dhcp).c_str(),
        jsonText(details.networkName).c_str(), jsonText(status.signalStrength).c_str(), details.securityType,
        jsonText(details.frequencyBand).c_str());
    // snprintf returns the length it needed, so a text that doesn't fit is detected here and given
    // up as an empty string; cut JSON would not parse.
    if (length < 0 || static_cast<size_t>(length) >= sizeof text)
        return {};
    return text;
}

} // namespace

bool operator==(const NetworkStatusBlock& a, const NetworkStatusBlock& b)
{
    // Compares as texts, not as raw memory: setText leaves old bytes behind the terminator, which
    // would make equal fields look different.
    return std::strcmp(a.quality, b.quality) == 0 && std::strcmp(a.signalStrength, b.signalStrength) == 0 &&
           std::strcmp(a.ipAddress, b.ipAddress) == 0 && std::strcmp(a.subnetMask, b.subnetMask) == 0 &&
           std::strcmp(a.broadcastAddress, b.broadcastAddress) == 0 && std::strcmp(a.dhcp, b.dhcp) == 0;
}

void setWifiSecurityType(WifiDetailsBlock& details, const char* keyMgmt)
{
    struct Entry {
        const char* keyMgmt;
        const char* code;
    };
    static constexpr Entry codes[] = {{"wpa", "1"}, {"wpa2-psk", "2"}, {"wpa-psk", "2"}, {"wpa-eap", "3"}, {"wpa-pep", "4"}};
    // Stays "0" for a null or unlisted method. The comparison is exact, so "wpa-psk" gives "2" and
    // "wpa-psk-sha256" gives "0".
    setText(details.securityType, "0");
    for (const Entry& entry : codes) {
        if (keyMgmt != nullptr && std::strcmp(keyMgmt, entry.keyMgmt) == 0)
            setText(details.securityType, entry.code);
    }
}

void setWifiFrequencyBand(WifiDetailsBlock& details, const char* frequency)
{
    // A substring search: "2.437" holds "2.4" and gives "1", "5.18" holds "5." and gives "2", and
    // an empty text gives "0".
    if (frequency != nullptr && std::strstr(frequency, "2.4") != nullptr)
        setText(details.frequencyBand, "1");
    else if (frequency != nullptr && std::strstr(frequency, "5.") != nullptr)
        setText(details.frequencyBand, "2");
    else
        setText(details.frequencyBand, "0");
}

void propagateNoIp(NetworkStatusBlock& status)
{
    // "NA" can come with empty address fields, when the link is down, or with a real address, when
    // only the level sample failed. Both end up with the same text. The quality itself isn't
    // changed, so at most one round applies.
    for (const char* text : {"NA", "No IP"}) {
        if (is(status.quality, text)) {
            setText(status.ipAddress, text);
            setText(status.subnetMask, text);
            setText(status.broadcastAddress, text);
        }
    }
}

const char* wifiQualityForLevel(int level)
{
    if (level >= -49)
        return "Excellent";
    if (level >= -60)
        return "Good";
    if (level >= -70)
        return "Fair";
    return "Poor";
}

int checkNetworkStatus()
{
    const NetworkProbes& probes = *activeProbes.load();
    // Must start zeroed: the address probe may write nothing, and an empty ipAddress then means
    // that none was found.
    NetworkStatusBlock status{};
    WifiDetailsBlock details{};
    char mac[macTextSize] = {};
    char interfaceName[interfaceNameSize] = {};
    setText(details.securityType, "0");
    const char* networkType = "0";

    int mode = getNetworkMode();
    if (mode == networkWifi) {
        networkType = "1";
        checkWifiLink(probes, status, details, mac, interfaceName);
    } else if (mode == networkEthernet) {
        networkType = "2";
        checkEthernetLink(probes, status, details, mac);
    } else {
        return 0; // cellular links are reported by the cloud agent
    }
    // Has to precede the comparison, as the stored status holds the replaced address texts;
    // otherwise an unchanged "NA" would look like a change at every check.
    propagateNoIp(status);
    if (status == lastSentNetworkStatus)
        return 0;
    // Counted as sent whatever the bus says: a lost text is not repeated.
    lastSentNetworkStatus = status;
    return sendEventText(statusText(networkType, mac, status, details));
}

const NetworkProbes& defaultNetworkProbes()
{
    return realProbes;
}

void setNetworkProbes(const NetworkProbes* probes)
{
    // Keeps the pointer, not a copy, so the table must outlive its use by the check.
    activeProbes.store(probes != nullptr ? probes : &realProbes);
}

void resetNetworkStatusForTests()
{
    lastSentNetworkStatus = NetworkStatusBlock{};
    wifiLevelSampleCount = samplesPerGrade;
    wifiLevelSum = 0;
}
