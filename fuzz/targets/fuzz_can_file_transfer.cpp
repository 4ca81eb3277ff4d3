// The CAN file transfer's answers from the other side: the fryer sending a gateway file (size,
// records, CRC, completion) or the boards answering a push step. The first byte picks the
// exchange; then each frame is a selector (below 200: one of the protocol's identifiers, else a
// raw 11-bit identifier from the next two bytes), the length byte and 8 data bytes. The frames
// arrive on a private socket pair in the virtual bus's framing, and the end of the input ends
// the exchange as a lost link would.
#include "can_env.h"

#include "can_link/can_socket.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

constexpr size_t maxFrames = 400;
constexpr canid_t protocolIds[] = {0x200, 0x201, 0x206, 0x207, 0x208, 0x20D, 0x20E, 0x20F, 0x210, 0x211,
                                   0x216, 0x217, 0x218, 0x21D, 0x21E, 0x21F, 0x220, 0x223, 0x401, 0x402,
                                   0x403, 0x000, 0x7FF};

// canbridge joins the virtual bus once, so the CAN layer frames and filters as it does there.
class VirtualBus {
public:
    VirtualBus()
    {
        fuzz::CanEnvironment& environment = fuzz::canEnvironment();
        const std::string folder = environment.root() / "vcan/";
        std::filesystem::create_directories(folder);
        hub_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%scan0", folder.c_str());
        if (hub_ < 0 || bind(hub_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(hub_, 1) != 0)
            std::abort();
        canSetVirtualBusFolderForTests(folder.c_str());
        if (can_init("can0") < 0 || !canIsVirtualBus())
            std::abort();
        client_ = accept(hub_, nullptr, nullptr);
    }
    ~VirtualBus()
    {
        can_close();
        close(client_);
        close(hub_);
    }

private:
    int hub_ = -1;
    int client_ = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static VirtualBus bus;
    fuzz::CanEnvironment& environment = fuzz::canEnvironment();
    environment.reset(environment.layoutConf(4));
    fuzz::Input input(data, size);
    const uint8_t exchange = input.byte();

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        std::abort();
    // Every answer canbridge writes stays queued unread, and so do the frames until it reads
    // them: room for all of them on both sides.
    int room = 8 << 20;
    for (int side : pair) {
        if (setsockopt(side, SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) != 0)
            setsockopt(side, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    // Where the room is smaller (no right to force it), the frames that do not fit are left
    // out rather than waited for: nothing reads them before the last is written.
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    for (size_t count = 0; count < maxFrames && input.left() >= 2; ++count) {
        struct can_frame frame {};
        const uint8_t selector = input.byte();
        frame.can_id = selector < 200 ? protocolIds[selector % std::size(protocolIds)] : input.u16() & 0x7FFu;
        frame.can_dlc = input.byte();
        std::string_view bytes = input.bytes(8);
        std::copy(bytes.begin(), bytes.end(), frame.data);
        if (send(pair[1], &frame, sizeof frame, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof frame)) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)
                std::abort();
            break;
        }
    }
    shutdown(pair[1], SHUT_WR);

    switch (exchange % 4) {
    case 0:
    case 1:
        readDeviceFilesizeResponse(pair[0], 7 + exchange % 2);
        break;
    case 2: {
        // A push step's answers: the size, record or CRC acknowledgements of up to six boards.
        static const canid_t lowest[] = {0x201, 0x208, 0x211, 0x218};
        const canid_t first = lowest[(exchange >> 2) % 4];
        if (setFtResponseFilter(pair[0], first, first + 5, 0x401 + (exchange >> 4) % 3) == 0)
            read_device_response({pair[0], first, first + 5, 0x401u + (exchange >> 4) % 3u,
                                  static_cast<uint8_t>((exchange >> 6) == 3 ? 0xFF : 1 + (exchange >> 6) * 2),
                                  static_cast<uint8_t>((exchange >> 5) & 1), 5});
        break;
    }
    default:
        startFirmwareRecieve(pair[0], 7 + (exchange >> 2) % 3, static_cast<uint16_t>(exchange), 1u + exchange * 37u);
        break;
    }
    close(pair[0]);
    close(pair[1]);
    return 0;
}
