/*
 * Runs one file transfer job with the CAN socket held for it: the session is taken first, then the
 * filter guard is set up, and only then does the job reach its protocol function.
 */
#include "fryer_upload/can_file_transfer.h"

#include "can_link/can_session.h"
#include "fryer_upload/ft_protocol.h"
#include "fryer_upload/update_notification.h"
#include "log.h"

namespace {

// Puts the receive list back however the transfer ended; the last step's filter never stays.
class FilterRestore {
public:
    // The gateway receive state is read when the transfer ends, so the list put back fits that
    // moment and not the start.
    ~FilterRestore() { canRestoreFilterList(isGatewayFileReceiveActive()); }
};

int run(int canSocket, const FileTransferRequest& request)
{
    switch (request.job) {
    case FileTransferJob::SendFile:
        return ft_send(canSocket, request.path, request.fileType);
    case FileTransferJob::PushMenu:
        return SWUPGrade(3, canSocket);
    case FileTransferJob::PushImages:
        return SWUPGrade(4, canSocket);
    case FileTransferJob::ReceiveFromFryer:
        return readDeviceFilesizeResponse(canSocket, request.fileType);
    }
    return -1;
}

} // namespace

int runCanFileTransfer(int canSocket, const FileTransferRequest& request)
{
    CanSocketSession session;
    if (!session.owns())
        return -1;
    LOG_INFO("CAN file transfer: the socket is ours until the transfer ends");
    // Declared after the session and therefore destroyed before it: the filter list is back in
    // place while the socket is still held.
    FilterRestore restore;
    return run(canSocket, request);
}
