// The CAN message dispatcher fed a sequence of frames. The first byte picks the fryer's layout
// (number of UIs, network mode); then each frame is 11 bytes: identifier (12 bits, so the
// whole table and beyond; bit 15 the extended flag, bit 14 the remote flag), the length byte as
// received (any value: frames of the local queue are not length-checked) and 8 data bytes.
#include "can_env.h"

#include <linux/can.h>

namespace {

constexpr size_t maxFrames = 400;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CanEnvironment& environment = fuzz::canEnvironment();
    fuzz::Input input(data, size);
    environment.reset(environment.layoutConf(input.byte()));
    for (size_t count = 0; count < maxFrames && input.left() >= 3; ++count) {
        struct can_frame frame {};
        const uint16_t id = input.u16();
        frame.can_id = id & 0x0FFFu;
        if ((id & 0x8000u) != 0)
            frame.can_id |= CAN_EFF_FLAG;
        if ((id & 0x4000u) != 0)
            frame.can_id |= CAN_RTR_FLAG;
        frame.can_dlc = input.byte();
        std::string_view bytes = input.bytes(8);
        std::copy(bytes.begin(), bytes.end(), frame.data);
        parseCanMessage(frame);
    }
    return 0;
}
