/*
 * Takes one received CAN frame, looks its identifier up in a sorted table of ranges and calls the
 * handler found there. The handlers pick bytes out of the payload and pass them to the model, the
 * cloud events or a sink set by an upper layer. Little is kept between frames: two board versions,
 * a once-only mark for the OQS version, the UI count and a flag by which a filter mode frame
 * changes how the next filtration frame is treated. A frame whose identifier is in no range is
 * dropped without a log line.
 */
#include "dispatch/can_dispatch.h"

#include "config/fryer_config.h"
#include "events/cloud_events.h"
#include "events/error_report.h"
#include "fryer_upload/system_config_push.h"
#include "fryer_upload/update_notification.h"
#include "log.h"
#include "model/cook_lanes.h"
#include "model/filtration.h"
#include "model/fryer_status.h"
#include "model/sw_versions.h"
#include "model/vat_status.h"
#include "requests/gateway_frames.h"

#include <atomic>
#include <string>

// One-shot flag: onFilterMode sets or clears it, and onFiltration clears it again when it uses it
// up.
uint8_t skipNextFiltrationMessage = 0;

namespace {

// Refreshed by parseCanMessage before the handler runs, so a handler sees the count as of its own
// frame.
uint8_t dispatchUiCount = 0;
BoardVersion fibVersion {};
std::atomic<bool> fibVersionReceived{false};
BoardVersion iobVersion {};
// Nothing sets this back to 0, so the OQS version goes out once per process.
uint8_t oqsVersionReported = 0;
std::atomic<void (*)()> vettorCommandSink{nullptr};
std::atomic<void (*)()> runTimeStatusSink{nullptr};

void notify(const std::atomic<void (*)()>& sink)
{
    // The pointer is loaded once into a local, so the null test and the call use the same value
    // even if setDispatchSinks stores another in between.
    if (void (*call)() = sink.load())
        call();
}

// Boards send each version part as a little-endian 16-bit value; only the low bytes count.
BoardVersion versionFrom(const struct can_frame& frame)
{
    // With bytes 2 to 7 holding 01 00 05 00 0C 00 the result is 1, 5, 12; bytes 3, 5 and 7 are not
    // read.
    return {frame.data[2], frame.data[4], frame.data[6]};
}

void onUiConfig(const struct can_frame& frame)
{
    // Identifier 0x003 gives UI 3 and passes 4 on; the six UIs map to 0, 2, 4, 6, 8 and 10.
    int ui = static_cast<int>(frame.can_id - 0x001) + 1;
    updateFryerOilTypeInfo(frame, 2 * (ui - 1));
}

void onFibVersion(const struct can_frame& frame)
{
    fibVersion = versionFrom(frame);
    // Set after the version is written, so that the first version is in place before the flag says
    // so.
    fibVersionReceived.store(true);
    LOG_INFO("FIB version %02u.%02u.%03u", fibVersion.major, fibVersion.minor, fibVersion.build);
    const uint8_t version[3] = {fibVersion.major, fibVersion.minor, fibVersion.build};
    sendBoardSwVersionToCloud(0, 1, version);
}

void onVatStatus(const struct can_frame& frame)
{
    // The identifier is passed on whole, not turned into an index as in onUiConfig.
    processVatStatusMessage(frame.can_id, frame.data[1], frame.data[3]);
}

void onFiltration(const struct can_frame& frame)
{
    // After a filter mode of 2 or 3, the next frame here only resets the filter mode and is not
    // processed as filtration; the one after it is processed as usual.
    if (skipNextFiltrationMessage == 0) {
        processFiltrationMessage(frame);
        return;
    }
    skipNextFiltrationMessage = 0;
    resetFilterMode();
}

void onFibError(const struct can_frame& frame)
{
    LOG_INFO("FIB_ERROR/OIL_IN_PAN_SEQ/FIB_RESET_REQ can data (can_id = 0x%x)", frame.can_id);
    std::string bytes;
    // Frames from the local queue are not length-checked: never print past the 8 data bytes.
    unsigned length = frame.can_dlc <= CAN_MAX_DLEN ? frame.can_dlc : CAN_MAX_DLEN;
    // std::to_string takes each byte as a number, so 0x41 adds "65 " and not a letter.
    for (unsigned i = 0; i < length; ++i)
        bytes += std::to_string(frame.data[i]) + " ";
    logRaw(bytes.c_str());
    // Three identifiers share this handler, and frames of all three get here; the handler itself
    // does not tell them apart.
    updateFibResetStatus(frame);
}

void onFibResetResponse(const struct can_frame& frame)
{
    LOG_INFO("FIB_RESET_RES can data: %d, %d", frame.data[0], frame.data[1]);
}

void onUiSwVersion(const struct can_frame& frame)
{
    const uint8_t* d = frame.data;
    LOG_INFO("UI version from fryer [%d %d %d %d %d %d]", d[2], d[3], d[4], d[5], d[6], d[7]);
    // The low bytes of the three version parts go first, then bytes 0 and 1; the log line above
    // also shows the high bytes.
    processUiVersionMessage(d[2], d[4], d[6], d[0], d[1]);
}

void onOqsFilterSettings(const struct can_frame& frame)
{
    LOG_INFO("OQS_FILTER_SETTINGS received");
    sendOqsFilterSettingsToCloud(frame);
}

void onFileUpgradeStatus(const struct can_frame& frame)
{
    processFileUpgradeStatus(frame, dispatchUiCount);
}

void onFiltrationEnd(const struct can_frame& frame)
{
    if (frame.data[2] == 1)
        endTrackedFiltration();
}

void onRunTimeStatus(const struct can_frame& frame)
{
    processRunTimeStatusMessage(frame);
    // Comes after the processing, so the sink is called when this frame's run times have already
    // been handed to the model.
    notify(runTimeStatusSink);
}

void onMenuItemCount(const struct can_frame& frame)
{
    processMenuItemCountMessage(frame.data[0], frame.data[1]);
}

void onFilterMode(const struct can_frame& frame)
{
    processFilterModeMessage(frame);
    // Assigned on every filter mode frame, so a later mode other than 2 or 3 also cancels a skip
    // that has not been used yet.
    skipNextFiltrationMessage = (frame.data[2] == 2 || frame.data[2] == 3) ? 1 : 0;
}

void onLaneAssignment(const struct can_frame& frame)
{
    LOG_INFO("LANE_ASSIGNMENT_MESSAGE received: UI: %d, LANES ASSIGN: %d", frame.data[0], frame.data[1]);
    setLaneAssignment(frame.data[0], frame.data[1]);
}

void onValveNumber(const struct can_frame& frame)
{
    LOG_INFO("VALVE_NUMBER_MESSAGE received");
    processValveNumberMessage(frame);
}

void onRemoteCookingResponse(const struct can_frame& frame)
{
    LOG_INFO("REMOTE_COOKING_RESP received: %d %d %d", frame.data[0], frame.data[1], frame.data[2]);
    sendRemoteCookRespToCloud(frame);
}

void onSystemConfigReady(const struct can_frame& frame)
{
    if (frame.data[0] == 1)
        pushSystemConfig();
}

void onLastAtoDate(const struct can_frame& frame)
{
    LOG_INFO("UI_LAST_ATO_DATE_IN_MIN received");
    processLastAtoDateMessage(frame);
}

void onOqsVersion(const struct can_frame& frame)
{
    // Only the first report of a run counts.
    if (oqsVersionReported != 0)
        return;
    // Here the parts are single bytes in a row, so versionFrom, which reads every second byte,
    // does not fit.
    const uint8_t version[3] = {frame.data[1], frame.data[2], frame.data[3]};
    sendBoardSwVersionToCloud(0, 6, version);
    oqsVersionReported = 1;
}

void onVettorCommand(const struct can_frame& frame)
{
    LOG_INFO("VETTOR. Vettor CAN command received");
    if (frame.data[0] == 1)
        notify(vettorCommandSink);
}

void onIobVersion(const struct can_frame& frame)
{
    iobVersion = versionFrom(frame);
    LOG_INFO("IOB version %02u.%02u.%03u", iobVersion.major, iobVersion.minor, iobVersion.build);
    const uint8_t version[3] = {iobVersion.major, iobVersion.minor, iobVersion.build};
    sendBoardSwVersionToCloud(0, 8, version);
}

void onGatewayDataRequest(const struct can_frame&)
{
    LOG_INFO("GATEWAY_DATA_REQUEST received");
    handleGatewayDataRequest();
}

// Gives identifiers that need no action a row in the table; the effect is the same as for an
// unknown identifier.
void ignore(const struct can_frame&) {}

using Handler = void (*)(const struct can_frame&);

// Both ends belong to the range; a single identifier has first equal to last.
struct Route {
    canid_t first;
    canid_t last;
    Handler handle;
};

// Every identifier handled or let through by the receive filter, in identifier order.
// Per-UI families cover base to base + 5.
constexpr Route routes[] = {
    {0x001, 0x006, onUiConfig},
    {0x00E, 0x00E, onFibVersion},
    {0x00F, 0x014, processVatTemperaturesMessage},
    {0x015, 0x01A, processVatExtraTemperatureMessage},
    {0x01B, 0x020, onVatStatus},
    {0x022, 0x022, processFryerStatusMessage},
    {0x024, 0x024, processVatFlagsMessage},
    {0x025, 0x025, onFiltration},
    {0x026, 0x026, processFiltrationStepMessage},
    {0x027, 0x027, ignore},
    {0x02A, 0x02A, processVersionRequestMessage},
    {0x031, 0x031, processVatAuxStateMessage},
    {0x033, 0x038, processVatAuxByteMessage},
    {0x040, 0x040, onFibError},
    {0x045, 0x045, onFibError},
    {0x109, 0x109, onFibError},
    {0x10A, 0x10A, onFibResetResponse},
    {0x10D, 0x112, processUiErrorReport},
    {0x128, 0x128, onUiSwVersion},
    {0x14F, 0x14F, onOqsFilterSettings},
    {0x153, 0x153, processFileTransferInitiated},
    {0x155, 0x155, processNotificationAck},
    {0x156, 0x156, onFileUpgradeStatus},
    {0x162, 0x162, onFiltrationEnd},
    {0x178, 0x17D, processTpmStatusMessage},
    {0x180, 0x185, onRunTimeStatus},
    {0x18B, 0x18B, onMenuItemCount},
    {0x18D, 0x18D, processMenuItemNameMessage},
    {0x18F, 0x190, processCookLaneMessage},
    {0x191, 0x191, processFryerStatusByteMessage},
    {0x193, 0x193, onFilterMode},
    {0x197, 0x197, processVatAverageMessage},
    {0x1A3, 0x1A3, onLaneAssignment},
    {0x1D0, 0x1D0, onValveNumber},
    {0x1E0, 0x1E0, processFilterExtraMessage},
    {0x1F1, 0x1F1, onRemoteCookingResponse},
    {0x200, 0x200, processFtStart},
    {0x226, 0x226, answerSystemConfigRequest},
    {0x24D, 0x252, processVatAuxWordMessage},
    {0x27C, 0x27C, onSystemConfigReady},
    {0x27D, 0x27D, ignore},
    {0x340, 0x340, processCommissioningDateMessage},
    {0x341, 0x341, onLastAtoDate},
    {0x500, 0x500, onOqsVersion},
    {0x510, 0x510, processOqsInfoMessage},
    {0x530, 0x530, processOqsOilTypeMessage},
    {0x541, 0x541, onVettorCommand},
    {0x601, 0x601, onIobVersion},
    {0x603, 0x603, onGatewayDataRequest},
};

constexpr bool routesAreOrdered()
{
    for (size_t i = 1; i < sizeof routes / sizeof routes[0]; ++i) {
        // Comparing with the previous row's last catches wrong order, overlap and duplicates at
        // once; the second test catches a range written backwards.
        if (routes[i].first <= routes[i - 1].last || routes[i].first > routes[i].last)
            return false;
    }
    return true;
}
// The bisection in findHandler depends on this order. A row put in the wrong place stops the build
// instead of making some identifiers unreachable.
static_assert(routesAreOrdered(), "routes must be sorted and must not overlap");

// Bisection over the half-open span low to high. For 0x190 it tries the rows starting at 0x178,
// 0x226, 0x197 and then 0x18F, whose range holds it. An identifier in a gap, such as 0x021,
// narrows the span to nothing and gives nullptr.
Handler findHandler(canid_t id)
{
    size_t low = 0, high = sizeof routes / sizeof routes[0];
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (id < routes[middle].first)
            high = middle;
        else if (id > routes[middle].last)
            low = middle + 1;
        else
            return routes[middle].handle;
    }
    return nullptr;
}

} // namespace

void setDispatchSinks(const DispatchSinks& sinks)
{
    // Both sinks are stored on every call, so a member left at nullptr switches off a sink set
    // earlier.
    vettorCommandSink.store(sinks.vettorCommand);
    runTimeStatusSink.store(sinks.runTimeStatusReceived);
}

void parseCanMessage(const struct can_frame& frame)
{
    dispatchUiCount = static_cast<uint8_t>(getNumberOfUis());
    // The identifier is compared with its flag bits included, so extended, remote and error frames
    // lie above the whole table and find no handler.
    if (Handler handle = findHandler(frame.can_id))
        handle(frame);
}

// All zeros until the first FIB version frame; isFibVersionReceived tells the two cases apart.
BoardVersion getFibVersion()
{
    return fibVersion;
}

bool isFibVersionReceived()
{
    return fibVersionReceived.load();
}

void setFibVersionReceived(bool value)
{
    // Changes the flag only: after a reset to false, getFibVersion still returns the last version
    // received.
    fibVersionReceived.store(value);
}

// There is no received flag for this board, so 0, 0, 0 may simply mean that no frame has come yet.
BoardVersion getIobVersion()
{
    return iobVersion;
}
