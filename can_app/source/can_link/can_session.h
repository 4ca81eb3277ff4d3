// Sole use of the CAN socket for an exchange that reads the socket itself (the file transfer).
//
// While a session is held the receive thread neither reads the socket, nor counts silence, nor
// recovers the link: it parks at the top of its loop and, once the session ends, installs its
// filter list again and starts a fresh wait. Sessions run one at a time.
#pragma once

#include <chrono>
#include <mutex>

class CanSocketSession {
public:
    // Waits at most `wait` for the receive thread to give the socket up; owns() tells whether it
    // did. Without a receive thread, or on the receive thread itself, the socket is owned at once.
    explicit CanSocketSession(std::chrono::milliseconds wait = std::chrono::seconds(30));
    ~CanSocketSession();
    CanSocketSession(const CanSocketSession&) = delete;
    CanSocketSession& operator=(const CanSocketSession&) = delete;

    bool owns() const { return owns_; }

private:
    std::unique_lock<std::mutex> turn_;
    bool requested_ = false;
    bool owns_ = false;
};

// True while a session owns the socket.
bool canSessionHeld();

// Installs the full or the reduced receive list, as the receive thread does.
bool canRestoreFilterList(bool reduced);

// For the receive thread: it registers itself once, adds the wake descriptor to its wait
// (-1 when none could be made) and calls canSessionYield at the top of every turn; true means
// it was parked for a session and must reinstall its filters.
void canSessionAttachReceiveThread();
int canSessionWakeFd();
bool canSessionYield();
