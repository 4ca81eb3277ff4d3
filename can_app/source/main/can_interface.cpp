/*
 * Brings up can0 with libsocketcan calls and the ip tool, leaving a virtual bus untouched. The ip
 * steps are also skipped when the kernel has no SocketCAN.
 */
#include "main/can_interface.h"

#include "can_link/can_socket.h"
#include "log.h"
#include "run_tool.h"

#include <libsocketcan.h>
#include <string>

void runCanLinkCommand(std::initializer_list<const char*> arguments)
{
    std::string text;
    for (const char* argument : arguments)
        text += std::string(text.empty() ? "" : " ") + argument;
    if (canIsVirtualBus() || !canKernelHasSocketCan()) {
        LOG_INFO("virtual CAN bus: skipped \"%s\"", text.c_str());
        return;
    }
    runTool(arguments);
}

void configureCanInterface()
{
    if (canIsVirtualBus()) {
        LOG_INFO("virtual CAN bus: skipped the bit rate and start of can0");
    } else {
        // The kernel refuses a bit rate change while the interface is up, so callers take can0
        // down first.
        can_set_bitrate("can0", canBitRate);
        can_do_start("can0");
    }
    runCanLinkCommand({"ip", "link", "set", "can0", "txqueuelen", "2048"});
}
