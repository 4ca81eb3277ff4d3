/*
 * Holds the process-wide steps that decide whether canbridge runs, recovers or exits. Start-up
 * reads the vat id, the restart marker and the UI configuration through here. While running,
 * resetCanDev rebuilds the CAN link and counts its attempts in canResetCount, which
 * clearCanResetCount zeroes when a frame arrives; the tenth attempt without one ends the process.
 * The current socket is shared through currentCanSocket.
 */
#include "main/supervision.h"

#include "can_link/can_socket.h"
#include "config/fryer_config.h"
#include "log.h"
#include "main/can_interface.h"
#include "run_tool.h"
#include "process_exit.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <libsocketcan.h>
#include <mqueue.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

std::atomic<int8_t> canResetCount{0};
std::atomic<uint8_t> startupComplete{0};

namespace {

constexpr const char* vatIdFile = "/opt/TZ7700/vat_id.cfg";
constexpr const char* selfRestartFile = "/opt/pellor/can_app/selfRestart.dat";
constexpr int canRecoveryLimit = 10;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

} // namespace

// An absent file is created with id 0, so a new board counts as master. The 7 returned when
// creation fails is non-zero and makes main stop.
uint8_t read_vat_id()
{
    uint8_t vatId = 0;
    File file(std::fopen(vatIdFile, "r+"));
    if (file) {
        // A file that does not match the format leaves the board as master.
        if (std::fscanf(file.get(), "vat_id = %hhu\n", &vatId) != 1)
            vatId = 0;
    } else {
        file.reset(std::fopen(vatIdFile, "w"));
        if (!file) {
            LOG_ERROR("ERROR! VAT_ID_FILE: fopen failed.");
            return 7;
        }
        std::fprintf(file.get(), "vat_id = %hhu\n", vatId);
    }
    LOG_INFO("\nUI_BOARD_ID : %d", vatId + 1);
    return vatId;
}

// Vat types stay 0 until a configuration answer has filled them in, so main polls this while the
// receive thread runs. With no UIs the loop is empty and the result is 1.
int validSystemCfgInfo()
{
    for (int ui = 0; ui < getNumberOfUis(); ++ui) {
        if (getUiVatType(ui) == 0) {
            LOG_INFO("validSystemCfgInfo false vatID %d", ui);
            return 0;
        }
    }
    LOG_INFO("validSystemCfgInfo true");
    return 1;
}

int checkSelfRestartFile()
{
    struct stat info {};
    if (stat(selfRestartFile, &info) != 0)
        return 0;
    // Removing the marker makes it count for one start only; without this, every later power-up
    // would look like a self restart.
    unlink(selfRestartFile);
    return 1;
}

void canStatusCheck()
{
    if (canIsVirtualBus()) {
        LOG_INFO("virtual CAN bus: no controller state to read");
        return;
    }
    int state = 0;
    int result = can_get_state("can0", &state);
    LOG_INFO("CAN state result SET TO %d", result);
    // The kernel numbers these states in order, so the range covers error-passive, bus-off,
    // stopped and sleeping, and leaves out the active and warning states.
    if (result == 0 && state >= CAN_STATE_ERROR_PASSIVE && state <= CAN_STATE_SLEEPING)
        LOG_INFO("CAN ERROR FLAG SET TO %d", state);
}

// The link is taken down before the reopen because the bit rate can be set only while it is down.
// Failure to get a socket ends the process, as nothing here works without one.
void resetCanDev()
{
    canStatusCheck();
    runCanLinkCommand({"ip", "link", "set", "can0", "down"});
    if (currentCanSocket.load() < 0) {
        LOG_ERROR("unable to close the CAN socket ");
        processExit(-1);
    }
    int fd = can_reopen("can0");
    if (fd < 0) {
        LOG_ERROR("unable to initialize CAN ");
        processExit(-1);
    }
    // Published before the interface is configured, so getCanSocket hands out the new descriptor
    // from here on.
    currentCanSocket.store(fd);
    LOG_INFO("CAN bitrate : %d", canBitRate);
    configureCanInterface();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    runCanLinkCommand({"ip", "link", "set", "can0", "up"});
    LOG_INFO("reseting the can because of no response \n");
    int8_t count = static_cast<int8_t>(canResetCount.load() + 1);
    canResetCount.store(count);
    // Counts 1 to 9 return to the caller and 10 falls through to the exit. The limit must stay
    // below 128 for the int8_t counter to reach it.
    if (count < canRecoveryLimit) {
        LOG_INFO("Can Reset Count %d  ", count);
        return;
    }
    LOG_ERROR("unable to recover from CAN reset for more than 10min  ");
    processExit(-1);
}

void clearCanResetCount()
{
    // Called for every frame: a store that changes nothing is left out.
    if (canResetCount.load(std::memory_order_relaxed) != 0)
        canResetCount.store(0);
}

int getCanSocket()
{
    return currentCanSocket.load();
}

void processHealthSignal()
{
    std::string line;
    if (runToolFirstLine({"pidof", "process_health"}, line) != 0)
        return;
    // pidof lists the newest first; a pid of 0 or less would signal a whole process group.
    long pid = std::strtol(line.c_str(), nullptr, 10);
    if (pid <= 0)
        return;
    // sigqueue carries this number along with SIGUSR1, which a plain kill could not do.
    union sigval value {};
    value.sival_int = 2;
    if (sigqueue(static_cast<pid_t>(pid), SIGUSR1, value) != 0) {
        logSystemError("SIGSENT-ERROR:");
        LOG_ERROR("sigqueue error errno[%d]", errno);
    }
}

void threadKill(const char* threadName)
{
    LOG_ERROR("%s thread exited", threadName);
    LOG_ERROR("can application killed and restarted");
    processExit(-1);
}

// Returns 1 on success and 0 on failure. The limits of 10 messages and 2048 bytes apply only when
// the queue is created; one that already exists keeps its own.
int can_client_message_queue_init()
{
    struct mq_attr attributes {};
    attributes.mq_maxmsg = 10;
    attributes.mq_msgsize = 2048;
    mqd_t queue = mq_open("/sendToCANMQ", O_RDWR | O_CREAT | O_CLOEXEC, 0644, &attributes);
    if (queue == static_cast<mqd_t>(-1)) {
        logSystemError("In can mq_open()");
        LOG_ERROR("can mq open failed errno[%d]", errno);
        return 0;
    }
    // Created for outside readers and never used here; the descriptor stays open for the run.
    LOG_INFO("can mq open success");
    return 1;
}
