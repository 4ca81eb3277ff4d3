/*
 * Builds the JSON report of the active link and decides whether it is worth sending. getNetwork
 * clears the working state, lets the branch for the mode fill networkDetail, and writes the buffer
 * only when the details differ from prevNetworkDetail and the branch did not hold the report back.
 * Wi-Fi averages its signal over 20 calls and Ethernet counts successful checks, so the static
 * counters carry over between calls. The branches and the public helpers they call write the
 * shared state without locking and rely on getNetwork holding reportMutex.
 */
#include "networkSignal/network_report.h"

#include "log.h"
#include "netw_Monitor/net_probe.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/json_readers.h"
#include "publishSubscribe/modem.h"
#include "publishSubscribe/mqtt_session.h"
#include "read_fryer_conf/config_lines.h"
#include "read_fryer_conf/fryer_conf_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex reportMutex; // one report at a time; also guards everything below

NetworkDetail networkDetail;
NetworkDetail prevNetworkDetail;
WifiConfig wifiConfig;
char macAddress[128];
int sampleNo = 20;
int cumulWifiLevel = 0;
int ethCounterVal = 0;

constexpr const char* frequencyCommand =
    "/sbin/iwconfig wlan0 | grep Frequency | awk '{print $2}' | tr -d 'Frequency=:'";

template <size_t N>
void set(char (&field)[N], const char* value)
{
    copyValue(field, N, value);
}

void dropLastCharacter(char* text)
{
    size_t length = std::strlen(text);
    if (length > 0)
        text[length - 1] = '\0';
}

// The command's output, its last character dropped; false when it cannot be started.
bool readSysText(const char* command, char* text, size_t size)
{
    int result = CMD(command, text, size);
    // cat ends its output with a newline, which has to go before callers compare the text with
    // "up" or "1". A non-zero status still returns true, with whatever text was read.
    dropLastCharacter(text);
    return result != 1;
}

// Rates a dBm value, bounds included: a level byte of 200 becomes 200 - 256 = -56 and rates "4",
// 180 becomes -76 and rates "3", and anything below -100 rates "1".
const char* wifiGrade(int sample)
{
    if (sample >= -69)
        return "4";
    if (sample >= -85)
        return "3";
    if (sample >= -100)
        return "2";
    return "1";
}

void wifiBranch(int& result, int& publish, int& connected)
{
    // readWiFiConf zeroes wifiConfig, so it has to run before the band is stored there.
    readWiFiConf();
    char frequency[100];
    CMD(frequencyCommand, frequency, sizeof frequency);
    LOG_INFO("frequency band: %s CMD : %s ", frequency, frequencyCommand);
    dropLastCharacter(frequency);
    set(wifiConfig.band, frequency);
    checkIPType("iface wlan0 inet ");
    set(networkDetail.networkType, "1");

    char operstate[128];
    bool haveSample = false;
    int sample = 0;
    if (!readSysText("cat /sys/class/net/wlan0/operstate", operstate, sizeof operstate)) {
        set(networkDetail.level, "NA");
        set(networkDetail.strength, "NA");
    } else {
        readSysText("cat /sys/class/net/wlan0/address", macAddress, sizeof macAddress);
        if (std::strcmp(operstate, "up") != 0) {
            set(networkDetail.level, "NA");
            set(networkDetail.strength, "NA");
        } else if (validateIPAddress("wlan0") == 0) {
            LOG_INFO("ip doesn't exist");
            set(networkDetail.level, "No IP");
            set(networkDetail.strength, "NA");
        } else {
            unsigned level = 0;
            WirelessStats stats = readWirelessLevel("wlan0", level);
            if (stats == WirelessStats::SocketFailed) {
                LOG_INFO("socket error");
                set(networkDetail.level, "NA");
                set(networkDetail.strength, "NA");
            } else {
                haveSample = true;
                if (stats == WirelessStats::RequestFailed)
                    result = 0;
                else
                    sample = static_cast<int>(level & 0xFF) - 256;
            }
        }
    }
    if (haveSample) {
        if (std::strcmp(prevNetworkDetail.level, "NA") == 0) {
            LOG_INFO("check prev nw strength as na");
            sampleNo = 20;
        }
        // A report leaves sampleNo at 1; the next 19 samples add up and raise it to 20; the one
        // after that is added too and the sum divided by 20. With 20 samples of -60 the sum is
        // -1200 and the average -60.
        if (sampleNo == 20) {
            LOG_INFO("calculating the average signal strength");
            // An empty or NA previous level skips the average and uses the current sample alone,
            // as on the first call, when the sum is still 0.
            if (std::strcmp(prevNetworkDetail.level, "NA") != 0 && prevNetworkDetail.level[0] != '\0') {
                cumulWifiLevel += sample;
                sample = cumulWifiLevel / 20;
            }
            cumulWifiLevel = 0;
            sampleNo = 1;
            if (getConnectionStatus() == 1) {
                set(networkDetail.level, wifiGrade(sample));
                connected = 1;
            } else {
                LOG_INFO("ping failed");
            }
            char strength[16];
            std::snprintf(strength, sizeof strength, "%d dBm", sample);
            set(networkDetail.strength, strength);
        } else {
            cumulWifiLevel += sample;
            ++sampleNo;
            publish = 0;
        }
    }
    // A lost link ends the averaging window: old samples must not enter the average after it comes
    // back.
    if (std::strcmp(networkDetail.level, "NA") == 0) {
        cumulWifiLevel = 0;
        sampleNo = 1;
    }
}

void ethernetBranch(int& publish, int& connected)
{
    set(networkDetail.strength, "NA");
    checkIPType("iface eth0 inet ");
    set(networkDetail.networkType, "2");
    char carrier[128];
    bool started = readSysText("cat /sys/class/net/eth0/carrier", carrier, sizeof carrier);
    readSysText("cat /sys/class/net/eth0/address", macAddress, sizeof macAddress);
    if (!started) {
        macAddress[0] = '\0';
        set(networkDetail.level, "NA");
        return;
    }
    if (std::strcmp(carrier, "1") != 0) {
        set(networkDetail.level, "NA");
    } else if (validateIPAddress("eth0") == 0) {
        set(networkDetail.level, "No IP");
    } else if (getConnectionStatus() == 1) {
        set(networkDetail.level, "5");
        connected = 1;
        // The first success reports and leaves the counter at 1; the next 19 stay quiet and bring
        // it to 20, which reports again. Failed checks do not count.
        if (ethCounterVal == 0 || ethCounterVal == 20)
            ethCounterVal = 0;
        else
            publish = 0;
        ++ethCounterVal;
    } else {
        LOG_INFO("newtork ping failed ");
    }
}

} // namespace

// The number is expected at index 19 of "CSQ=" plus the reply, which is offset 15 of the reply. In
// a reply of AT+CSQ, CR, CR, LF and "+CSQ: 17,99", the number follows 6 characters of echo, 3 of
// line ends and 6 of prefix, and the result is 17. A reply of 15 characters or fewer, or one
// without digits there, gives 0.
int csqNumber(const char* reply)
{
    std::string text = std::string("CSQ=") + reply;
    if (text.size() <= 19)
        return 0;
    std::string digits;
    for (size_t i = 19; i < text.size() && text[i] != ',' && digits.size() < 2; ++i)
        digits += text[i];
    return std::atoi(digits.c_str());
}

// 99 has to be singled out, since its formula value of 85 would rate "5". 17 gives 2 * 17 - 113 =
// -79 and rates "4"; 0 gives -113 and rates "2".
const char* cellularLevel(int number)
{
    int dbm = 2 * number - 113;
    return number == 99 ? "1" : dbm >= -73 ? "5" : dbm >= -83 ? "4" : dbm >= -94 ? "3" : "2";
}

namespace {

void cellularBranch(int& result, int& publish)
{
    set(networkDetail.networkType, "3");
    char reply[1024] = {};
    sendATCommand("AT+CSQ", reply, sizeof reply);
    set(networkDetail.level, cellularLevel(csqNumber(reply)));
    sendToPellorModemData(networkDetail.level);
    publish = 1;
    result = 1;
}

// One member: "key":"value", with the blank after the colon for the keys that have one.
void member(std::string& out, const char* key, const std::string& value, bool blank = false)
{
    if (out.back() != '{')
        out += ',';
    out += std::string("\"") + key + "\":" + (blank ? " " : "") + "\"" + jsonEscape(value) + "\"";
}

void writeReport(char* buffer, const char* modeText)
{
    const NetworkDetail& d = networkDetail;
    const WifiConfig& w = wifiConfig;
    bool cellular = std::strstr(modeText, "CELLULAR") != nullptr;
    std::string out = "{\"state\":{\"reported\":{";
    // prevNetworkDetail still holds the last report here, so Wi-Fi and Ethernet send the type only
    // when it has changed, while cellular always sends it.
    if (cellular || std::strcmp(d.networkType, prevNetworkDetail.networkType) != 0)
        member(out, "networkType", d.networkType);
    member(out, "macAddress", cellular ? "NA" : macAddress, true);
    member(out, "ipAddress", d.ipAddress, true);
    member(out, "subnetMask", d.subnetMask, true);
    member(out, "dnsAddress", d.dnsAddress, true);
    member(out, "dhcp", d.dhcp, true);
    if (cellular) {
        member(out, "wifiSecurityTypeRsrp", d.rsrp);
        member(out, "signalLevel", d.strength, true);
        member(out, "signalStrengthValue", d.level, true);
        member(out, "wifiFrequencyBandRsrq", std::string(d.rsrq) + "GHz");
        member(out, "networkProvider", provider);
        member(out, "simCardNumber", simNum.get());
        member(out, "imeiNumber", imei.get());
        member(out, "imeiSVNumber", imeisv.get());
    } else {
        member(out, "networkName", w.ssid, true);
        member(out, "wifiSecurityTypeRsrp", w.keyMgmt);
        member(out, "signalLevel", d.level, true);
        member(out, "signalStrengthValue", d.strength, true);
        member(out, "wifiFrequencyBandRsrq", std::string(w.band) + "GHz");
    }
    out += "}}}";
    copyValue(buffer, networkReportSize, out.c_str());
}

} // namespace

// Fills the address fields as a side effect, with the last matching entry winning. A failed
// listing returns 0 and leaves them as they were; no match returns 0 with ipAddress "NA" and the
// other two empty.
int validateIPAddress(const char* interface)
{
    std::optional<std::vector<Ipv4Entry>> entries = listIpv4Addresses();
    if (!entries)
        return 0;
    networkDetail.ipAddress[0] = networkDetail.subnetMask[0] = networkDetail.dnsAddress[0] = '\0';
    for (const Ipv4Entry& entry : *entries) {
        if (entry.interface != interface)
            continue;
        set(networkDetail.ipAddress, entry.address.c_str());
        set(networkDetail.subnetMask, entry.netmask.c_str());
        set(networkDetail.dnsAddress, entry.broadcast.c_str());
    }
    if (networkDetail.ipAddress[0] != '\0')
        return 1;
    set(networkDetail.ipAddress, "NA");
    return 0;
}

// Takes the first line in which valueAfterKey finds the pattern: "dhcp" gives yes, "static" gives
// no, other words NA. Each line before it sets NA, so a file whose lines do not match also ends as
// NA.
int checkIPType(const char* pattern)
{
    ConfigFile file = openConfigFile(agentPath(netpaths::interfaces).c_str());
    if (!file) {
        set(networkDetail.dhcp, "NA");
        return -1;
    }
    char line[configLineSize];
    while (readConfigLine(file.get(), line)) {
        const char* value = valueAfterKey(line, pattern);
        if (value == nullptr) {
            set(networkDetail.dhcp, "NA");
            continue;
        }
        std::string kind = std::string(value).substr(0, 15);
        set(networkDetail.dhcp, kind == "dhcp" ? "yes" : kind == "static" ? "no" : "NA");
        break;
    }
    return 0;
}

void fillNotApplicableForNoIp()
{
    for (const char* mark : {"NA", "No IP"}) {
        if (std::strcmp(networkDetail.level, mark) == 0) {
            set(networkDetail.ipAddress, mark);
            set(networkDetail.subnetMask, mark);
            set(networkDetail.dnsAddress, mark);
        }
    }
}

void readWiFiConf()
{
    std::memset(&wifiConfig, 0, sizeof wifiConfig);
    ConfigFile file = openConfigFile(agentPath(paths::fryerConf).c_str());
    if (!file)
        return;
    char line[configLineSize];
    while (readConfigLine(file.get(), line)) {
        if (const char* ssid = valueAfterKey(line, "SSID="))
            set(wifiConfig.ssid, ssid);
        else if (const char* keyMgmt = valueAfterKey(line, "KEY_MGMT="))
            set(wifiConfig.keyMgmt, keyMgmt);
    }
}

int getNetwork(char* buffer, const char* modeText)
{
    std::lock_guard<std::mutex> lock(reportMutex);
    // Zeroing the whole struct matters for the memcmp below, which also compares the bytes after
    // each terminator.
    std::memset(&networkDetail, 0, sizeof networkDetail);
    std::memset(&wifiConfig, 0, sizeof wifiConfig);
    std::memset(macAddress, 0, sizeof macAddress);
    int result = 1;
    int publish = 1;
    int connected = 0;
    const char* mode = modeText != nullptr ? modeText : "";
    if (std::strstr(mode, "WIFI") != nullptr)
        wifiBranch(result, publish, connected);
    else if (std::strstr(mode, "ETHERNET") != nullptr)
        ethernetBranch(publish, connected);
    else if (std::strstr(mode, "CELLULAR") != nullptr)
        cellularBranch(result, publish);
    fillNotApplicableForNoIp();

    // Returning here leaves buffer and prevNetworkDetail unchanged, so later calls still compare
    // with the last report written.
    if (std::memcmp(&networkDetail, &prevNetworkDetail, sizeof networkDetail) == 0 || publish == 0)
        return 0;
    if (connected == 0) {
        // The size of ipAddress is used for all three fields, so neither of the others may be
        // smaller. Cellular never sets connected and therefore reports 0.0.0.0.
        for (char* field : {networkDetail.ipAddress, networkDetail.subnetMask, networkDetail.dnsAddress})
            copyValue(field, sizeof networkDetail.ipAddress, "0.0.0.0");
        set(macAddress, "0.0.0.0");
    }
    // These NA values are set after the comparison and are what gets saved. A connected Ethernet
    // link, measured as level "5", thus differs from its last report each time, and ethCounterVal
    // alone spaces the reports.
    if (std::strcmp(networkDetail.networkType, "2") == 0) {
        set(wifiConfig.ssid, "NA");
        set(wifiConfig.keyMgmt, "NA");
        set(wifiConfig.band, "NA");
        set(networkDetail.strength, "NA");
        set(networkDetail.level, "NA");
    }
    writeReport(buffer, mode);
    prevNetworkDetail = networkDetail;
    return result;
}

// Restores the start values, so that the next Wi-Fi sample or successful Ethernet check is
// reported at once.
void resetNetworkReportForTests()
{
    std::lock_guard<std::mutex> lock(reportMutex);
    std::memset(&networkDetail, 0, sizeof networkDetail);
    std::memset(&prevNetworkDetail, 0, sizeof prevNetworkDetail);
    std::memset(&wifiConfig, 0, sizeof wifiConfig);
    sampleNo = 20;
    cumulWifiLevel = 0;
    ethCounterVal = 0;
}
