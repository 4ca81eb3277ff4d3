// The store worker and what the model hands it: jobs in order off the caller's thread, counts,
// TPM values and disposals answered from memory while the file is held up, and raised errors
// that the clearing check waits for. A held job stands for a slow or locked file.
#include "events/cloud_events.h"
#include "model_test_support.h"
#include "stores/counter_queue.h"
#include "stores/store_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using storetest::query;

// Runs the real store worker against real database files and can park it on a gate, so tests can
// compare what memory answers with what the file holds. hold() posts a job that blocks on the
// gate; jobs posted later queue up behind it until release() opens it. withoutWaiting() runs calls
// on another thread and fails the test if they need the worker to finish. Setup creates the tables
// and loads the rows before the worker starts, and teardown opens the gate before it stops the
// worker.
class StoreWorkerTest : public modeltest::ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        setUpFryer({1, 2});
        resetVatCountersForTests();
        resetCounterRowsForTests();
        ASSERT_EQ(canlog_db_and_table_create(), 1);
        ASSERT_EQ(errorDbAndTableCreate(), 1);
        setErrorCheckPauseForTests([] {});
        setErrorCheckSink({senderrorclearpacket, nullptr, nullptr});
        // Comes after the tables exist, since it reads them, and before the worker starts, so no
        // job can change the rows meanwhile.
        loadCounterRows();
        startStoreWorker();
    }

    void TearDown() override
    {
        // A test that ended early may have left the worker parked. Its job uses this fixture's
        // mutex and condition, so it has to finish before they are destroyed.
        release();
        stopStoreWorkerForTests();
        resetCounterRowsForTests();
        resetVatCountersForTests();
        setErrorCheckPauseForTests({});
        setErrorCheckSink({});
        ModelTest::TearDown();
    }

    // The worker stands still until release(), as behind a file that does not answer.
    void hold()
    {
        // Needs a running worker. Without one, the posted job would run right here on the calling
        // thread and try to lock gateMutex a second time.
        std::lock_guard<std::mutex> lock(gateMutex);
        held = true;
        storeWorkerPost([this] {
            std::unique_lock<std::mutex> gate(gateMutex);
            // Waiting gives up the mutex, so release() can take it. The condition is tested first,
            // so a release that comes before the job starts is not lost.
            gateChanged.wait(gate, [this] { return !held; });
        });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        held = false;
        gateChanged.notify_all();
    }

    // Runs the calls on another thread; they must end while the worker is held.
    template <typename Calls>
    auto withoutWaiting(Calls calls)
    {
        auto result = std::async(std::launch::async, calls);
        const bool ended = result.wait_for(20s) == std::future_status::ready;
        // Opens the gate on a timeout so that get() below can return. The test then fails with a
        // message instead of hanging.
        if (!ended)
            release();
        EXPECT_TRUE(ended) << "the calls waited for the store";
        return result.get();
    }

    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool held = false;
};

TEST_F(StoreWorkerTest, JobsRunInOrderOffTheCallersThreadAndAtOnceWithoutTheWorker)
{
    std::vector<int> order;
    std::mutex orderMutex;
    std::vector<std::thread::id> threads;
    for (int n = 0; n < 100; ++n) {
        storeWorkerPost([&, n] {
            std::lock_guard<std::mutex> lock(orderMutex);
            order.push_back(n);
            threads.push_back(std::this_thread::get_id());
        });
    }
    // Once the flush succeeds, all hundred jobs have ended, so the vectors can be read below
    // without the lock.
    EXPECT_TRUE(storeWorkerFlush(20s));
    ASSERT_EQ(order.size(), 100U);
    for (int n = 0; n < 100; ++n) {
        EXPECT_EQ(order[n], n);
        EXPECT_NE(threads[n], std::this_thread::get_id());
    }

    hold();
    EXPECT_FALSE(storeWorkerFlush(50ms)) << "a flush with a limit gives up while a job hangs";
    release();
    stopStoreWorkerForTests();
    EXPECT_FALSE(storeWorkerRunning());
    std::thread::id ranOn;
    // With no worker, the job runs inside this call, so ranOn can be read right after it without
    // any synchronisation.
    storeWorkerPost([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// While the file is held, every read has to be answered from memory, including reads that follow a
// disposal. After the release, the file must catch up to the same values.
TEST_F(StoreWorkerTest, CountsTpmAndDisposalAreReadBeforeTheFileHasThem)
{
    hold();
    struct Reads {
        VatCounterRow beforeDisposal, afterDisposal, last;
        int32_t raised;
    };
    // Two raises give a cook count of 2, the disposal sets it back to 0 but keeps the TPM text,
    // and the later filter raise gives 1. The raise for frypot 2 must not show up in frypot 3's
    // row.
    const Reads reads = withoutWaiting([] {
        Reads r{};
        raiseCounter(3, "cook_completed_count");
        r.raised = raiseCounter(3, "cook_completed_count");
        raiseCounter(2, "filter_canceled_count");
        storeLastTpm(3, "42");
        r.beforeDisposal = counterRowForEvent(3);
        storeDisposal(3, 1700000123);
        r.afterDisposal = counterRowForEvent(3);
        raiseCounter(3, "filter_completed_count");
        r.last = counterRowForEvent(3);
        return r;
    });
    EXPECT_EQ(reads.raised, 2);
    EXPECT_EQ(reads.beforeDisposal.cookCompleted, 2);
    EXPECT_EQ(reads.beforeDisposal.filterCanceled, 0) << "another frypot's raise";
    EXPECT_STREQ(reads.beforeDisposal.lastTpmText, "42");
    EXPECT_EQ(reads.afterDisposal.cookCompleted, 0);
    EXPECT_STREQ(reads.afterDisposal.prevDisposeDateText, "1700000123");
    EXPECT_STREQ(reads.afterDisposal.lastTpmText, "42");
    EXPECT_EQ(reads.last.filterCompleted, 1);
    // Frypot numbers start at 1 and the array at 0, so frypot 3 is index 2.
    EXPECT_EQ(copyVatCounters().filterCompleted[2], 1) << "the mirror has what the event read";
    EXPECT_EQ(storetest::cell(3, "cook_completed_count"), "0") << "nothing is written while the file is held";

    // The restart's close writes everything handed over first.
    auto closed = std::async(std::launch::async, [] { DbClose(); });
    // The close must still be waiting behind the held job; if it ended now, the queued writes
    // would not have reached the file yet.
    EXPECT_NE(closed.wait_for(100ms), std::future_status::ready);
    release();
    closed.get();
    EXPECT_EQ(query("SELECT * FROM AWS_TABLE WHERE fry_pot_id='3'")[0],
              (std::vector<std::string>{"3", "1700000123", "0", "0", "1", "0", "0", "42"}));
    EXPECT_EQ(storetest::cell(2, "filter_canceled_count"), "1");
    const VatCounterRow after = counterRowForEvent(3);
    EXPECT_EQ(after.filterCompleted, 1);
    EXPECT_EQ(after.cookCompleted, 0);
    EXPECT_STREQ(after.lastTpmText, "42");
}

TEST_F(StoreWorkerTest, CountAtTheTopIsHeldInMemoryAndInTheFile)
{
    // The worker is stopped so that the starting count is written directly, and the rows are
    // loaded again so that memory holds the same number.
    stopStoreWorkerForTests();
    updateAwsTable(1, 2, "cook_completed_count", "2147483646");
    loadCounterRows();
    startStoreWorker();
    hold();
    const std::vector<int32_t> raised = withoutWaiting([] {
        return std::vector<int32_t>{raiseCounter(1, "cook_completed_count"), raiseCounter(1, "cook_completed_count")};
    });
    // 2147483646 rises to 2147483647, the largest int32_t; the second raise stays there, both in
    // memory and in the file.
    EXPECT_EQ(raised, (std::vector<int32_t>{2147483647, 2147483647})) << "a queued raise never wraps";
    release();
    EXPECT_TRUE(storeWorkerFlush(20s));
    EXPECT_EQ(storetest::cell(1, "cook_completed_count"), "2147483647");
    EXPECT_EQ(counterRowForEvent(1).cookCompleted, 2147483647);
}

TEST_F(StoreWorkerTest, RaisedErrorsAreSentAtOnceAndTheCheckWaitsForTheirRows)
{
    hold();
    withoutWaiting([] {
        senderrorpacket(0, 53, 0);
        return 0;
    });
    ASSERT_EQ(sent.size(), 1U) << "the raised event does not wait for the store";
    EXPECT_NE(sent[0].find("\"logData\":\"4,77,1700000000,0,53,0,1\""), std::string::npos) << sent[0];
    // The event is already out, but its row is still queued behind the gate.
    EXPECT_TRUE(storetest::queryFile(errorDbPath, "SELECT * FROM ERROR_TABLE").empty());

    // The power-on check runs while the raise still waits: it takes the raise as reported
    // before it, so the row it then finds is cleared (not reported again).
    std::thread check(rebootErrorHandler);
    // Gives the check time to start and reach its wait. Had it read the table now, it would have
    // found no row to clear.
    std::this_thread::sleep_for(100ms);
    release();
    check.join();
    EXPECT_TRUE(storetest::queryFile(errorDbPath, "SELECT * FROM ERROR_TABLE").empty());
    // Two events in total: the raise, whose logData ends in 1, and one clearing event that ends in
    // 0.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_NE(sent[1].find("\"logData\":\"4,77,1700000000,0,53,0,0\""), std::string::npos) << sent[1];
}

} // namespace
