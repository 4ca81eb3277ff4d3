#include "stores/error_check.h"

#include "common/clock.h"
#include "common/log.h"
#include "stores/error_mirror.h"
#include "stores/error_store.h"
#include "stores/store_worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;

constexpr auto kCheckDelay = 120s;
constexpr int kMaxFrypotId = 12;
constexpr int kNoReadyVat = 13;

// Leaf lock: only guards the sink and the pause seam.
std::mutex sinkMutex;
ErrorCheckSink sink{};
std::function<void()> testPause;

ErrorCheckSink currentSink()
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    return sink;
}

enum class CheckKind { None, PowerOn, VatReady };

void runCheck(CheckKind kind)
{
    if (kind == CheckKind::PowerOn) {
        rebootErrorHandler();
    } else {
        Checkerror_handler();
    }
}

// The one pending one-shot timer and its worker thread, started at the first arming. The
// object lives until the process ends; its destructor ends a wait or a check between entries.
class ErrorCheckTimer {
public:
    ~ErrorCheckTimer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            pending_ = CheckKind::None;
        }
        wake_.notify_all();
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    void arm(CheckKind kind)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = kind;
        due_ = gwclock::now() + gwclock::scaled(kCheckDelay);
        if (!worker_.joinable()) {
            worker_ = std::thread(&ErrorCheckTimer::run, this);
        }
        wake_.notify_all();
    }

    // Drops a pending check and waits for a running one to end.
    void cancel()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        pending_ = CheckKind::None;
        wake_.wait(lock, [this] { return !running_; });
    }

    // The pause between two entries of a check; false when the process is ending.
    bool pause(std::chrono::milliseconds period)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return !wake_.wait_for(lock, period, [this] { return stopping_; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (pending_ == CheckKind::None) {
                wake_.wait(lock);
            } else if (gwclock::now() < due_) {
                wake_.wait_until(lock, due_);
            } else {
                const CheckKind kind = pending_;
                pending_ = CheckKind::None;
                running_ = true;
                lock.unlock();
                runCheck(kind);
                lock.lock();
                running_ = false;
                wake_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    CheckKind pending_ = CheckKind::None;
    std::chrono::steady_clock::time_point due_{};
    bool running_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

ErrorCheckTimer& checkTimer()
{
    static ErrorCheckTimer timer;
    return timer;
}

// The checks' lines carry the check's own name, whichever helper writes them.
#define CHECK_LOG(check, ...) logWrite(LogLevel::Info, check, __LINE__, __VA_ARGS__)

bool pauseBetweenEntries()
{
    std::function<void()> pause;
    {
        std::lock_guard<std::mutex> lock(sinkMutex);
        pause = testPause;
    }
    if (pause) {
        pause();
        return true;
    }
    return checkTimer().pause(1s);
}

// Sends the cleared event and deletes the error's row; the next row moves into its place.
void clearRow(const char* check, const ErrorRecord& row)
{
    CHECK_LOG(check, "vat id matched..clearing error [%s] from vatId[%s] of type [%s]\n", row.errorValue,
              row.frypotId, row.errorType);
    if (const ErrorCheckSink s = currentSink(); s.sendCleared != nullptr) {
        s.sendCleared(row.frypotId, row.errorValue, row.errorType);
    }
    deleteErrorRecord(row.frypotId, row.errorValue);
    vacuumErrorDb();
}

// A row of a READY vat is cleared, and so is that vat's flag: one clear per READY vat and run.
// Each row is compared with its own frypot's flag, so a READY vat without errors does not
// keep the errors of other READY vats.
bool clearIfVatReady(const char* check, const ErrorRecord& row)
{
    if (getReadyStateVatid() == kNoReadyVat) {
        return false;
    }
    const int frypotId = std::atoi(row.frypotId);
    const ErrorCheckSink s = currentSink();
    if (frypotId < 1 || frypotId > kMaxFrypotId || s.readyFlag == nullptr || s.readyFlag(frypotId) == 0) {
        return false;
    }
    clearRow(check, row);
    clearReadyStateVatid(frypotId);
    return true;
}

// One entry of a check on the row read at rowNumber: clears it (the next row moves into its
// place) or steps past it. Runs under the mirror's lock.
void powerOnEntry(const char* check, const ErrorRecord& row, int& rowNumber)
{
    if (errorRepeatCounts(row.frypotId, row.errorValue).repeat != 0) {
        CHECK_LOG(check, "error repeated ..do not clear now");
        ++rowNumber;
        return;
    }
    CHECK_LOG(check, "error is not repeated j=[%d]\n", rowNumber);
    if (std::strcmp(row.frypotId, "0") == 0) {
        clearRow(check, row);
    } else {
        ++rowNumber;
    }
}

void vatReadyEntry(const char* check, const ErrorRecord& row, int& rowNumber)
{
    const ErrorRepeatCounts counts = errorRepeatCounts(row.frypotId, row.errorValue);
    if (counts.repeat == 0) {
        if (!clearIfVatReady(check, row)) {
            ++rowNumber;
        }
    } else if (counts.previous == counts.repeat) {
        CHECK_LOG(check, "currrent error and previous error repeat flags are same..error is cleared on FRYER\n ");
        if (!clearIfVatReady(check, row)) {
            ++rowNumber;
        }
        resetErrorRepeatCounts(row.frypotId, row.errorValue);
    } else {
        CHECK_LOG(check, "error repeated ..do not clear now");
        ++rowNumber;
    }
}

// Walks the rows stored when the check began, one entry each; a row that cannot be read ends
// the check. Rows beyond the mirror's room are left alone.
void walkErrorRows(const char* check, void (*entry)(const char* check, const ErrorRecord& row, int& rowNumber))
{
    // Raises handed to the store worker before the check began count as reported before it.
    storeWorkerFlush();
    const int n = getTableRowCount(kErrorTable);
    if (n == 0) {
        CHECK_LOG(check, "No Error to Clear");
        return;
    }
    int rowNumber = 1;
    for (int i = 1; i <= std::min(n, kErrorMirrorRows); ++i) {
        {
            std::lock_guard<std::mutex> lock(errorMirrorMutex());
            ErrorRecord row;
            if (readErrorRecord(row, rowNumber) == 0) {
                CHECK_LOG(check, "Error in Sql response");
                return;
            }
            entry(check, row, rowNumber);
        }
        if (!pauseBetweenEntries()) {
            return;
        }
    }
}

} // namespace

void setErrorCheckSink(const ErrorCheckSink& value)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    sink = value;
}

void armRebootErrorCheck() { checkTimer().arm(CheckKind::PowerOn); }

void armVatReadyErrorCheck() { checkTimer().arm(CheckKind::VatReady); }

void rebootErrorHandler() { walkErrorRows(__func__, powerOnEntry); }

void Checkerror_handler() { walkErrorRows(__func__, vatReadyEntry); }

int getReadyStateVatid()
{
    const ErrorCheckSink s = currentSink();
    for (int id = 1; s.readyFlag != nullptr && id <= kMaxFrypotId; ++id) {
        if (s.readyFlag(id) != 0) {
            LOG_INFO("ready status found for vat [%d]\n", id);
            return id;
        }
    }
    return kNoReadyVat;
}

void clearReadyStateVatid(int frypotId)
{
    if (const ErrorCheckSink s = currentSink(); s.clearReadyFlag != nullptr && frypotId >= 1 &&
                                                frypotId <= kMaxFrypotId) {
        s.clearReadyFlag(frypotId);
    }
}

void setErrorCheckPauseForTests(std::function<void()> pause)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    testPause = std::move(pause);
}

void cancelErrorChecksForTests() { checkTimer().cancel(); }
