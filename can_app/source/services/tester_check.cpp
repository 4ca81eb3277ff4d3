// The stages of one service-tester check, its report file and the bench stub file.
#include "services/tester.h"

#include "config/fryer_config.h"
#include "log.h"
#include "requests/fryer_commands.h"
#include "requests/gateway_frames.h"
#include "services/tester_state.h"
#include "services/wifi_signal.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

constexpr int networkWifi = 1;
constexpr int networkCellular = 3;
// fgets takes at most 199 characters at a time, so a longer stub line arrives in pieces, each
// searched as a line of its own. This also keeps a value shorter than the 256 bytes of
// kVettorTextSize.
constexpr size_t stubLineSize = 200;
constexpr const char* fryerSerialKey = "FRYER_SERIAL_NUMBER=";
// Key and value together, because stagePasses compares this with the complete serial line and not
// with the number alone.
constexpr const char* unusableSerial = "FRYER_SERIAL_NUMBER=1234567890";

// unique_ptr skips its deleter for a null pointer, so a failed fopen does not reach fclose.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct ItemKey {
    const char* key;
    VettorItem item;
};

constexpr ItemKey stage1Items[] = {{"MODEM_SERIAL_NUMBER=", vtModemSerialNumber},
                                   {"MODEM_MANUFACTURER=", vtModemManufacturer},
                                   {"MODEM_MODEL_NUMBER=", vtModemModelNumber},
                                   {"MODEM_FIRMWARE_VERSION=", vtModemFirmwareVersion}};
// readVettorStubFile finds a key with strstr, anywhere in a line. As spelled here,
// INTERNATIONAL_SIM_NUMBRER= does not contain SIM_NUMBER=. A spelling that did would let its line
// be taken for the SIM_NUMBER= key whenever it stands first in the stub file.
constexpr ItemKey stage3Items[] = {{"IMEI=", vtImei},
                                   {"INTERNATIONAL_SIM_NUMBRER=", vtInternationalSimNumber},
                                   {"SIM_NUMBER=", vtSimNumber},
                                   {"SIMSTATUS=", vtSimStatus},
                                   {"APN=", vtApn}};
constexpr ItemKey stage4Items[] = {{"RSRP=", vtRsrp},
                                   {"RSRQ=", vtRsrq},
                                   {"SIGNAL_STRENGTH=", vtSignalStrength},
                                   {"IP_ADDRESS=", vtIpAddress}};
constexpr ItemKey pingItem = {"PING_RESULTS=", vtPingResults};
constexpr ItemKey hearthLineItem = {"HEARTH_LINE_RESULTS=", vtHearthLineResults};
// The stub keys that replace an item's text.
constexpr ItemKey stubItems[] = {
    stage1Items[0], stage1Items[1], stage1Items[2], stage1Items[3], stage3Items[0], stage3Items[1],
    stage3Items[2], stage3Items[3], stage3Items[4], stage4Items[0], stage4Items[1], stage4Items[2],
    stage4Items[3], pingItem,       hearthLineItem,
};

const char* itemText(VettorItem item)
{
    return vettor::text(item);
}

bool contains(VettorItem item, const char* part)
{
    return std::strstr(itemText(item), part) != nullptr;
}

void writeLine(FILE* report, const char* line)
{
    std::fprintf(report, "%s\n\n", line);
}

template <size_t N>
void writeItems(FILE* report, const ItemKey (&items)[N])
{
    for (const ItemKey& item : items)
        std::fprintf(report, "%s%s\n\n", item.key, itemText(item.item));
}

template <size_t N>
void takeStubValues(const ItemKey (&items)[N])
{
    for (const ItemKey& item : items)
        readVettorStubFile(item.key);
}

void writeDateLine(FILE* report)
{
    char stamp[64] = {};
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr)
        strftime(stamp, sizeof stamp, "DATE:%d-%b-%Y TIME:%H:%M:%S ", &local);
    std::fprintf(report, "%s\n\n\r", stamp);
}

// Every pass condition and the lines of a passed stage, by stage value.
bool stagePasses(int stage)
{
    // Stage 4 rejects NULL anywhere inside its texts, while stages 5 and 6 want the exact word: a
    // trailing blank is enough to fail them.
    switch (stage) {
    case 1: return itemText(vtModemSerialNumber)[0] != '\0';
    case 2: return getFryerSerialLine()[0] != '\0' && std::strcmp(getFryerSerialLine(), unusableSerial) != 0;
    case 3: return itemText(vtImei)[0] != '\0' && itemText(vtSimNumber)[0] != '\0';
    case 4: return itemText(vtSignalStrength)[0] != '\0' && !contains(vtSignalStrength, "NULL") &&
                   !contains(vtIpAddress, "NULL");
    case 5: return std::strcmp(itemText(vtPingResults), "INTERNET_ALIVE") == 0;
    default: return std::strcmp(itemText(vtHearthLineResults), "HEARTH_LINE_CONNECTED") == 0;
    }
}

void writeStageLines(FILE* report, int stage)
{
    switch (stage) {
    case 1: writeItems(report, stage1Items); break;
    case 2: writeLine(report, getFryerSerialLine()); break;
    case 3: writeItems(report, stage3Items); break;
    case 4: writeItems(report, stage4Items); break;
    case 5:
        std::fprintf(report, "%s%s\n\n", pingItem.key, itemText(pingItem.item));
        // The call has the MAC texts rebuilt, so it comes before the text is read.
        sendMacAddressFrame();
        writeLine(report, getEthernetMacText().c_str());
        sendMacAddressFrame();
        writeLine(report, getWifiMacText().c_str());
        break;
    default: writeLine(report, itemText(vtHearthLineResults)); break;
    }
}

void answerTester()
{
    VT_sendNegativeresponseparams(static_cast<uint8_t>(getVettorState()), static_cast<uint8_t>(getVettorResult()));
}

void failStage()
{
    // The answer carries the failed stage: sent before the reset clears it.
    setVettorResult(0);
    answerTester();
    resetVettorCheck(0);
}

// Tests one stage; the caller must already have stored its number as the state, because the answer
// is built from the state. A pass leaves the state alone, which lets verifyConnectivityForVettor
// go on. A failure answers and sets the state back to 0, which ends the run. On success an answer
// goes out at stage 6 alone.
void checkStage(int stage)
{
    // Append mode keeps the date line and the lines of the stages before.
    File report(std::fopen(vettor::reportPath().c_str(), "a"));
    if (!report) {
        LOG_WARN("VETTOR. invalid pointer in %d VettorState", stage - 1);
        // Without a report the first stage cannot run at all: answer, and free the latch.
        if (stage == 1)
            failStage();
    } else if (stagePasses(stage)) {
        writeStageLines(report.get(), stage);
        if (stage == 6) {
            setVettorResult(1);
            answerTester();
        }
    } else {
        failStage();
    }
    // Closing writes out the buffered lines before the next stage opens the same file.
    report.reset();
    // After a failed stage the second number is 0, because failStage has reset the state.
    LOG_INFO("VETTOR. %d VettorState %d\n", stage, getVettorState());
}

} // namespace

// Runs the stages as a chain: each block starts from the state the block before it left, so one
// call goes through all of them as long as they pass. On cellular the state goes 0, 1, 2, 3, 4, 5,
// 6, 7; on other networks stage 3 is left out. A failure sets the state to 0, which no later block
// accepts. The lock is held throughout, so the texts stay the same from test to report.
void verifyConnectivityForVettor()
{
    std::lock_guard<std::recursive_mutex> lock(vettor::dataMutex());
    vettor::CheckState& state = vettor::check();
    // Read once, so a change of network during the run cannot send later stages down the other
    // path.
    int mode = getNetworkMode();
    bool cellular = mode == networkCellular;
    if (state.stage.load() == 0) {
        handleGatewayDataRequest();
        // Mode "w" drops the report of the previous check. The file is closed at the end of this
        // if, before checkStage(1) opens it to append.
        if (File report{std::fopen(vettor::reportPath().c_str(), "w")})
            writeDateLine(report.get());
        state.stubStage.store(1);
        if (cellular)
            takeStubValues(stage1Items);
        state.stage.store(1);
        checkStage(1);
    }
    if (state.stage.load() == 1) {
        state.stage.store(2);
        if (state.stubStage.load() > 0) {
            state.stubStage.store(2);
            readVettorStubFile(fryerSerialKey);
        }
        checkStage(2);
    }
    if (state.stage.load() == 2 && cellular) {
        state.stage.store(3);
        state.stubStage.store(3);
        takeStubValues(stage3Items);
        checkStage(3);
    }
    if (state.stage.load() == 3 || (state.stage.load() == 2 && !cellular)) {
        state.stage.store(4);
        // On Wi-Fi the bar count replaces the agent's signal text before the test. Three bars
        // become "3" with the quotes; the longest int with quotes and terminator takes 14 of the
        // 16 bytes.
        if (mode == networkWifi) {
            char bars[16];
            std::snprintf(bars, sizeof bars, "\"%d\"", getWifiSignalBars());
            vettor::setText(vtSignalStrength, bars);
        }
        // stubStage reaches 3 in the cellular stage alone. On Wi-Fi it is still 2 here, so this
        // block and the two similar ones below are skipped, and of the stub file just the fryer
        // serial number is used.
        if (state.stubStage.load() > 2) {
            state.stubStage.store(4);
            takeStubValues(stage4Items);
        }
        checkStage(4);
    }
    if (state.stage.load() == 4) {
        state.stage.store(5);
        if (state.stubStage.load() > 3) {
            state.stubStage.store(5);
            readVettorStubFile(pingItem.key);
            readVettorStubFile("WiFiMAC=");
            readVettorStubFile("EthernetMAC=");
        }
        checkStage(5);
    }
    if (state.stage.load() == 5) {
        state.stage.store(6);
        if (state.stubStage.load() > 4) {
            state.stubStage.store(6);
            readVettorStubFile(hearthLineItem.key);
        }
        checkStage(6);
    }
    // No block starts from 7, so further calls do nothing until the state is reset.
    if (state.stage.load() == 6)
        state.stage.store(7);
}

// Opens the file anew for each key, so the order of its lines does not matter. The first line that
// contains the key wins: RSRP=-95 gives "-95". Without a file or a matching line the stored text
// stays as it was; a key with nothing after it stores an empty text.
void readVettorStubFile(const char* key)
{
    File stub(std::fopen(vettor::stubPath().c_str(), "r"));
    if (!stub || key == nullptr)
        return;
    char line[stubLineSize];
    while (std::fgets(line, sizeof line, stub.get()) != nullptr) {
        // Cuts the line end, also a Windows one, which would otherwise break the exact comparisons
        // in stagePasses.
        line[std::strcspn(line, "\r\n")] = '\0';
        const char* at = std::strstr(line, key);
        if (at == nullptr)
            continue;
        const char* value = at + std::strlen(key);
        std::lock_guard<std::recursive_mutex> lock(vettor::dataMutex());
        if (std::strcmp(key, fryerSerialKey) == 0) {
            setFryerSerialLine((std::string(fryerSerialKey) + value).c_str());
        } else if (std::strcmp(key, "WiFiMAC=") == 0 || std::strcmp(key, "EthernetMAC=") == 0) {
            // The bench line only asks for the MAC texts to be rebuilt from the interfaces.
            sendMacAddressFrame();
        } else {
            // A key that is missing from stubItems is dropped here without a message, so a new
            // entry in a stage table must be added there too.
            for (const ItemKey& item : stubItems) {
                if (std::strcmp(key, item.key) == 0)
                    vettor::setText(item.item, value);
            }
        }
        return;
    }
}
