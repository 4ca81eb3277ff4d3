/*
 * Collects modem, SIM and signal details for a tester and sends them as JSON events over D-Bus.
 * Each gather function asks the modem through exchange, picks values out of the reply text, wraps
 * them with vettorItem and hands the body to sendToPellorVettorData. The manufacturer reply
 * decides which vendor commands follow. Signal readings pass through fixed-size slots that keep
 * their content between requests.
 */
#include "publishSubscribe/tester_stats.h"

#include "log.h"
#include "netw_Monitor/net_probe.h"
#include "publishSubscribe/agent_sleep.h"
#include "publishSubscribe/dbus_link.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/json_readers.h"
#include "sendATCommand/at_channel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace std::chrono_literals;

char telit_values[100];
char quectel_values[100];

namespace {

constexpr size_t vettorTextLimit = 2046;

// The common-data items in the order they are sent (the texts VtModemManfacturer ... VtIpAddr).
enum CommonItem {
    VtModemManfacturer,
    VtSIMSerial,
    VtSimStatus,
    VtModemSerialNumber,
    VtModemModelNumber,
    VtInternationalSIM,
    VtIMEI,
    VtModemFirmwareVer,
    VtAPN,
    VtSignalStrength,
    VtIpAddr,
    commonItemCount
};
// Indexed by CommonItem, so both lists must keep the same order.
constexpr const char* commonKeys[commonItemCount] = {
    "MODEM_MANUFACTURER=", "CCI=", "SIMSTATUS=", "MODEM_SERIAL_NUMBER=", "MODEM_MODEL_NUMBER=",
    "INTERNATIONAL_SIM_NUMBRER=", "IMEI=", "MODEM_FIRMWARE_VERSION=", "APN=", "SIGNAL_STRENGTH=", "IP_ADDRESS=",
};
std::string commonItems[commonItemCount]; // kept between requests, intake thread only

bool cellular()
{
    return std::strcmp(deviceConfigContent[slot::NetworkType], "CELLULAR") == 0;
}

std::string exchange(const char* command)
{
    // The buffer starts zeroed, so a command that writes no reply yields an empty text.
    char reply[atReplySize] = {};
    sendATCommand(command, reply, sizeof reply);
    return reply;
}

std::string tokenOf(const char* command, const char* prefix)
{
    std::string reply = exchange(command);
    char value[modemTextSize];
    extractString(reply.c_str(), prefix, value);
    return value;
}

std::string apnOf(const std::string& reply)
{
    const std::string start = "\"IP\",\"";
    size_t found = reply.find(start);
    if (found == std::string::npos)
        return "";
    size_t begin = found + start.size();
    size_t end = reply.find('"', begin);
    return reply.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string interfaceAddress(const char* interface)
{
    char address[30] = {};
    // The word NULL is sent as text when the interface has no address to report.
    return readIPFromRoute(interface, address) == 1 ? address : "NULL";
}

void setItem(CommonItem item, const std::string& value)
{
    commonItems[item] = vettorItem(commonKeys[item], value);
}

void gatherCellular()
{
    std::string maker = tokenOf("AT+GMI", "AT+GMI");
    setItem(VtModemManfacturer, maker);
    // Both stay empty for a maker that is neither Telit nor Quectel, and the items are then sent
    // with empty values.
    std::string sim, simStatus;
    if (maker.find("Telit") != std::string::npos) {
        sim = tokenOf("AT+CCID", "+CCID:");
        simStatus = tokenOf("AT#SIMDET?", "#SIMDET:");
    } else if (maker.find("Quectel") != std::string::npos) {
        sim = tokenOf("AT+QCCID", "+QCCID:");
        simStatus = tokenOf("AT+QSIMSTAT?", "+QSIMSTAT:");
    }
    setItem(VtSIMSerial, sim);
    setItem(VtSimStatus, simStatus);
    setItem(VtModemSerialNumber, tokenOf("AT+GSN", "AT+GSN"));
    setItem(VtModemModelNumber, tokenOf("AT+GMM", "AT+GMM"));
    setItem(VtInternationalSIM, tokenOf("AT+CIMI", "AT+CIMI"));
    setItem(VtIMEI, tokenOf("AT+CGSN", "AT+CGSN"));
    setItem(VtModemFirmwareVer, tokenOf("AT+GMR", "AT+GMR"));
    setItem(VtAPN, apnOf(exchange("AT+CGDCONT?")));
    std::string csq = exchange("AT+CSQ");
    setItem(VtSignalStrength, std::to_string(csqSignalStrength(csq.c_str())));
    setItem(VtIpAddr, interfaceAddress("ppp0"));
}

void storeSlot(char* values, int slot, const std::string& value)
{
    // snprintf cuts and terminates the value within its slot, so a long one cannot run into the
    // next slot.
    std::snprintf(values + slot * vettorSlotSize, vettorSlotSize, "%s", value.c_str());
}

} // namespace

const char* valueSlot(const char* values, int slot)
{
    return values + slot * vettorSlotSize;
}

// Builds one JSON member, with the equals sign kept inside the key: key APN= and value internet
// give "APN=":"internet".
std::string vettorItem(const char* key, const std::string& value)
{
    std::string item = std::string("\"") + key + "\":\"";
    const size_t limit = vettorItemSize - 1 - 1; // room for the closing quote
    for (char c : value) {
        std::string escaped = jsonEscape(std::string_view(&c, 1));
        // The escaped form of a character is added whole or not at all, so the cut cannot split an
        // escape sequence and the closing quote still fits.
        if (item.size() + escaped.size() > limit)
            break;
        item += escaped;
    }
    return item + "\"";
}

// Reads the first number after the label: "+CSQ: 17,99" gives 17 and "+CSQ: 9,99" gives 9. A reply
// without the label gives 0, the same as a real reading of 0.
long csqSignalStrength(const char* reply)
{
    const char* found = std::strstr(reply, "+CSQ:");
    if (found == nullptr)
        return 0;
    const char* number = found + 5;
    while (*number == ' ' || *number == '\t')
        ++number;
    std::string digits;
    for (; *number != '\0' && *number != ',' && digits.size() < 2; ++number)
        digits += *number;
    return std::atol(digits.c_str());
}

// Reads the two labelled values into slots 0 and 1: "RSRP:-95 RSRQ:-11" gives -95 and -11. A label
// that is absent leaves its slot with the earlier value.
void readTelitData(const char* reply)
{
    const char* labels[] = {"RSRP:", "RSRQ:"};
    for (int slot = 0; slot < 2; ++slot) {
        const char* found = std::strstr(reply, labels[slot]);
        if (found == nullptr)
            continue;
        const char* value = found + std::strlen(labels[slot]);
        // The AT channel turns line ends into tabs: they end a value like a blank.
        storeSlot(telit_values, slot, std::string(value, std::strcspn(value, " \t\r\n")));
    }
}

// Skips the text before the first comma and stores up to four fields: +QCSQ: "LTE",-60,-92,15,-11
// fills the slots with -60, -92, 15 and -11. A reply without a comma changes nothing, and a
// shorter one leaves the later slots as they were.
void readQuectelData(const char* reply)
{
    const char* field = std::strchr(reply, ',');
    if (field == nullptr)
        return;
    ++field;
    for (int slot = 0; slot < 4; ++slot) {
        size_t length = std::strcspn(field, ",");
        storeSlot(quectel_values, slot, std::string(field, length));
        if (field[length] == '\0')
            break;
        field += length + 1;
    }
    char* last = quectel_values + 3 * vettorSlotSize;
    // The fourth field can run on into the tail of the reply, so it is cut at the first character
    // that is neither a digit nor a minus sign.
    last[std::strspn(last, "0123456789-")] = '\0';
}

void gatherVettorStat()
{
    if (!cellular()) {
        // The loop relies on VtIpAddr following VtSignalStrength as the last item; the address is
        // the one value known without a modem.
        for (int item = VtModemManfacturer; item <= VtSignalStrength; ++item)
            setItem(static_cast<CommonItem>(item), "NULL");
        setItem(VtIpAddr, interfaceAddress("wlan0"));
    } else {
        gatherCellular();
    }
    std::string body;
    for (const std::string& item : commonItems)
        body += (body.empty() ? "" : ",\n") + item;
    body += "\n";
    sendToPellorVettorData("pellorVettorCommonData", body.c_str());
    agentSleep(1s);
}

void gatherVettorSignalData()
{
    std::string maker = exchange("AT+GMI");
    std::string strength, rsrp, rsrq;
    if (maker.find("Telit") != std::string::npos) {
        std::string reply = exchange("AT#MONI");
        // The comma belongs to this optional member; for another maker strength stays empty and
        // the body starts directly with RSRP.
        strength = vettorItem("SIGNAL_STRENGTH=", reply) + ",";
        readTelitData(reply.c_str());
        rsrp = valueSlot(telit_values, 0);
        rsrq = valueSlot(telit_values, 1);
    } else if (maker.find("Quectel") != std::string::npos) {
        // Only the exchange itself matters here; its reply is discarded.
        exchange("AT+QSPN");
        readQuectelData(exchange("AT+QCSQ").c_str());
        // Slots 1 and 3 are the second and fourth fields after the first comma, -92 and -11 in a
        // reply ending in -60,-92,15,-11.
        rsrp = valueSlot(quectel_values, 1);
        rsrq = valueSlot(quectel_values, 3);
    }
    std::string body = strength + "\n" + vettorItem("RSRP=", rsrp) + ",\n" + vettorItem("RSRQ=", rsrq) + "\n";
    sendToPellorVettorData("pellorVettorSignalData", body.c_str());
}

// The body must consist of bare JSON members, since the braces and the event member are added
// here. Neither argument is escaped, so values must already have gone through vettorItem.
int sendToPellorVettorData(const char* eventName, const char* body)
{
    std::string text = std::string("{\"event\":\"") + eventName + "\", " + body + "}";
    return notifyStatusWrapper(text.substr(0, vettorTextLimit).c_str());
}

// Clears the slots and items that otherwise outlive a request, so that one test's readings cannot
// show up in the next.
void resetTesterStatsForTests()
{
    std::memset(telit_values, 0, sizeof telit_values);
    std::memset(quectel_values, 0, sizeof quectel_values);
    for (std::string& item : commonItems)
        item.clear();
}
