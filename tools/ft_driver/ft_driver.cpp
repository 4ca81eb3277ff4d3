// ft_driver: one CAN file transfer through canbridge's transfer entry, on "can0" (the virtual bus
// when the kernel has no SocketCAN).
//
//   ft_driver send PATH TYPE     a file to the boards (TYPE of the updateRequested numbering)
//   ft_driver push-menu          fileUploadDownload/MENU.cbr to the boards
//   ft_driver push-images        the board images of fileUploadDownload/ to the boards
//   ft_driver receive TYPE       the fryer's file, TYPE 7 (configuration) or 8 (software)
//
// The transfer's log goes to standard output, then "result N" with its result. Exit status 0
// when the transfer ran, 2 on a usage error, 1 when the bus could not be joined.
#include "can_link/can_socket.h"
#include "fryer_upload/can_file_transfer.h"
#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ft_driver send PATH TYPE | push-menu | push-images | receive TYPE\n");
    return 2;
}

bool parseRequest(int argc, char** argv, FileTransferRequest& request)
{
    if (argc == 4 && std::strcmp(argv[1], "send") == 0) {
        request = {FileTransferJob::SendFile, argv[2], std::atoi(argv[3])};
        return true;
    }
    if (argc == 2 && std::strcmp(argv[1], "push-menu") == 0) {
        request = {FileTransferJob::PushMenu};
        return true;
    }
    if (argc == 2 && std::strcmp(argv[1], "push-images") == 0) {
        request = {FileTransferJob::PushImages};
        return true;
    }
    if (argc == 3 && std::strcmp(argv[1], "receive") == 0) {
        request = {FileTransferJob::ReceiveFromFryer, nullptr, std::atoi(argv[2])};
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    logSetProgram(LogProgram::CanBridge);
    FileTransferRequest request{FileTransferJob::SendFile};
    if (!parseRequest(argc, argv, request))
        return usage();
    const int fd = can_init("can0");
    if (fd < 0) {
        std::fprintf(stderr, "ft_driver: cannot join can0\n");
        return 1;
    }
    const int result = runCanFileTransfer(fd, request);
    std::printf("result %d\n", result);
    std::fflush(stdout);
    can_close();
    return 0;
}
