// The one entry of the CAN file transfer. It takes sole use of the CAN socket (the receive
// thread stands still meanwhile), runs the transfer, and on every way out puts back the receive
// filter list in force (the reduced one while the fryer sends a gateway file).
#pragma once

enum class FileTransferJob {
    SendFile,       // a file to the boards (path, file type of the updateRequested numbering)
    PushMenu,       // MENU.cbr from the hand-off folder
    PushImages,     // the board images from the hand-off folder
    ReceiveFromFryer, // the fryer's gateway file, file type 7 or 8
};

struct FileTransferRequest {
    FileTransferJob job;
    const char* path = nullptr;
    int fileType = 0;
};

// The transfer's result (ft_send / SWUPGrade: 0 or -1; receive: 1, 0 or -1); -1 when the socket
// could not be had.
int runCanFileTransfer(int canSocket, const FileTransferRequest& request);
