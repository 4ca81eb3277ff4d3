/*
 * Fills four tables of callbacks and hands each to its lower layer, so that the CAN link, the
 * model, the dispatcher and the command code can call upwards without depending on the code above
 * them. Most entries are plain function addresses; small lambdas adapt the calls that need a fixed
 * argument.
 */
#include "main/layer_wiring.h"

#include "can_link/can_link_sinks.h"
#include "dbus/command_sinks.h"
#include "dispatch/can_dispatch.h"
#include "events/cloud_events.h"
#include "events/event_sink.h"
#include "events/version_events.h"
#include "fryer_upload/update_notification.h"
#include "main/supervision.h"
#include "model/model_sinks.h"
#include "services/gateway_answers.h"
#include "services/tester.h"
#include "services/time_sync.h"
#include "services/timer.h"
#include "services/wifi.h"

namespace {

// These callbacks run on the link's path. frameArrived clears the reset count that resetCanDevice
// raises, so only resets with no frame in between add up to the exit limit.
void wireCanLink()
{
    CanLinkSinks link;
    link.frameReceived = parseCanMessage;
    link.fileReceiveActive = isGatewayFileReceiveActive;
    link.healthPacket = sendhealthpacket;
    link.errorPacket = senderrorpacket;
    link.resetCanDevice = resetCanDev;
    link.frameArrived = clearCanResetCount;
    setCanLinkSinks(link);
}

void wireModel()
{
    ModelSinks model;
    model.frypotStatus = sendFrypotStatusEvent;
    model.fryerStatus = sendFryerStatusEvent;
    model.filterCycle = sendFilterCycleEvent;
    model.disposeFiltration = sendDisposeFiltrationEvent;
    model.cooking = sendCookingEvent;
    model.boardSwVersion = sendBoardSwVersionToCloud;
    model.commissioningDate = sendCommissioningDateToCloud;
    model.jibEmpty = sendJibEmptyToCloud;
    model.oqsOilType = sendOqsOilTypeToCloud;
    model.oilConfig = sendOilConfigFragment;
    model.totalFrypots = sendTotalFrypotsToCloud;
    model.frypotType = sendFrypotTypeToCloud;
    model.valveNumber = sendValveNumberToCloud;
    // Raises the same pending request as runTimeStatusReceived in wireDispatch; the lambda
    // supplies the argument that the sink's signature lacks.
    model.tpmRoundNeeded = [] { setTpmRequestPending(1); };
    // The cook lanes take their start and end times from this clock, so durations depend on it.
    model.epochNow = eventEpochNow;
    setModelSinks(model);
}

// The first two entries just set a pending flag, while the version and gateway data requests go
// directly to their handlers.
void wireDispatch()
{
    DispatchSinks dispatch;
    dispatch.vettorCommand = [] { setVettorRequest(1); };
    dispatch.runTimeStatusReceived = [] { setTpmRequestPending(1); };
    dispatch.versionRequest = processVersionRequestMessage;
    dispatch.gatewayDataRequest = handleGatewayDataRequest;
    setDispatchSinks(dispatch);
}

// Connects incoming commands to the tester's data stores, the clock and the wifi service.
void wireCommands()
{
    CommandSinks commands;
    commands.vettorCommonData = storeVettorCommonData;
    commands.vettorPingData = storeVettorPingData;
    commands.vettorHearthLnData = storeVettorHearthLnData;
    commands.vettorSignalData = storeVettorSignalData;
    commands.timeSynced = isTimeSynced;
    commands.syncTime = updateUtcDateAndTime;
    commands.setWifiReconnect = setWifiReconnectFlag;
    commands.sendWifiSignal = sendWifiSignal;
    setCommandSinks(commands);
}

} // namespace

void wireCanbridgeLayers()
{
    wireCanLink();
    wireModel();
    wireDispatch();
    wireCommands();
}
