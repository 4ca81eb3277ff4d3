// Test support for the request senders and the command intake: captured frames, skipped
// waits, a configured fryer layout and captured event texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "can_link/can_frame_queue.h"
#include "can_link/stop_request.h"
#include "config/fryer_config.h"
#include "dbus/command_intake.h"
#include "dbus/command_state.h"
#include "events/event_sink.h"
#include "model/cook_lanes.h"
#include "requests/gateway_frames.h"
#include "requests/request_queue.h"
#include "services/gateway_answers.h"

namespace reqtest {

// Replaces the outlets of the request and command code with recorders and gives tests a known
// fryer layout. Frames put on the CAN queue, sleeps, pauses and event texts all land in one shared
// Capture, which a mutex guards because code under test may run on other threads. Tests read it
// through accessors that return copies. RequestTest empties the record before it installs the
// recorders, then resets the module state and configures four full-vat UIs; on teardown it takes
// the recorders out again. Hooks on sleeps and queue puts let a test act in the middle of a
// sequence.
struct Frame {
    uint32_t id;
    uint8_t length;
    std::vector<uint8_t> data; // all eight bytes
    // Compares all eight data bytes, so a stray byte beyond the frame's length also makes two
    // frames differ.
    bool operator==(const Frame&) const = default;
};

// Lets GoogleTest print frames readably in failure messages: id 0x123 with length 2 starts as
// "0x123[2]", followed by all eight bytes in hex.
inline std::ostream& operator<<(std::ostream& out, const Frame& frame)
{
    char text[64];
    std::snprintf(text, sizeof text, "0x%03X[%u]", frame.id, frame.length);
    out << text;
    for (uint8_t byte : frame.data) {
        std::snprintf(text, sizeof text, " %02X", byte);
        out << text;
    }
    return out;
}

// Builds an expected frame from just the bytes that matter. The data is filled with zeros to eight
// bytes, as captureSink stores them, so {1, 2} compares equal to a captured 01 02 followed by six
// zeros.
inline Frame frame(uint32_t id, uint8_t length, std::vector<uint8_t> data)
{
    data.resize(8, 0);
    return {id, length, data};
}

// The mutex guards all the other members. Hold it only briefly, and never while calling a hook or
// an accessor, since it is not recursive.
struct Capture {
    std::mutex mutex;
    std::vector<Frame> frames;
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> events;
    int failuresLeft = 0;     // the next n queue puts fail
    bool paddingClean = true; // every byte after the frame was zero
    void (*onSleep)() = nullptr;
    void (*onQueue)() = nullptr; // runs after a frame was captured
};

// A static local of an inline function is one object for the whole program, so every source file
// that includes this header shares the same record.
inline Capture& capture()
{
    static Capture instance;
    return instance;
}

// Returns 1 for a queued message and 0 for a simulated failure. A failed put leaves no frame
// behind, but its padding is still checked. With failuresLeft at 2, the first two puts fail and
// the third is recorded.
inline int captureSink(const CanQueueMessage& message)
{
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (uint8_t byte : message.padding)
        c.paddingClean = c.paddingClean && byte == 0;
    if (c.failuresLeft > 0) {
        --c.failuresLeft;
        return 0;
    }
    c.frames.push_back({message.frame.can_id, message.frame.can_dlc,
                        std::vector<uint8_t>(message.frame.data, message.frame.data + 8)});
    return 1;
}

// The sink, with the onQueue hook run outside the capture lock.
inline int hookedSink(const CanQueueMessage& message)
{
    // The hook may call frames() or change the Capture, which would deadlock if the lock were
    // still held. It runs whatever the put returned.
    int queued = captureSink(message);
    void (*hook)() = nullptr;
    {
        Capture& c = capture();
        std::lock_guard<std::mutex> lock(c.mutex);
        hook = c.onQueue;
    }
    if (hook != nullptr)
        hook();
    return queued;
}

// Records the requested time and returns without waiting, so timing can be checked in a fast test.
// The hook pointer is copied under the lock and called after it is released.
inline void captureSleep(std::chrono::milliseconds period)
{
    void (*hook)() = nullptr;
    {
        Capture& c = capture();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.sleeps.push_back(period);
        hook = c.onSleep;
    }
    if (hook != nullptr)
        hook();
}

inline void capturePause(std::chrono::milliseconds period)
{
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.pauses.push_back(period);
}

// Returns a copy made under the lock, so the caller can inspect it while other threads keep adding
// frames.
inline std::vector<Frame> frames()
{
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.frames;
}

inline std::vector<std::string> events()
{
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.events;
}

inline std::vector<std::chrono::milliseconds> pauses()
{
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.pauses;
}

inline std::vector<std::chrono::milliseconds> sleeps()
{
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.sleeps;
}

// A fryer.conf with the number of UIs and the network mode, and the vat types of the UIs
// (1 full, 2 split), laid out as the configuration reader does.
inline void configureFryer(const std::vector<uint8_t>& vatTypes, const char* networkMode = "")
{
    // Reset first, so that nothing from an earlier layout survives. The UI types are set after the
    // file is read, and checkuitype comes last because it works on both.
    resetFryerConfigForTests();
    char path[] = "/tmp/reqtest_fryer_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The inner block closes the stream, so the whole text is in the file before
        // readConfigFile opens it.
        std::ofstream out(path);
        out << "NUMBER_OF_UI=" << vatTypes.size() << "\n";
        if (networkMode[0] != '\0')
            out << "NETWORK_MODE=" << networkMode << "\n";
    }
    readConfigFile(path);
    unlink(path);
    for (size_t ui = 0; ui < vatTypes.size(); ++ui)
        setUiVatType(static_cast<uint8_t>(ui), vatTypes[ui]);
    checkuitype();
}

// Puts every seam in place with a clean state, and takes them away again.
class RequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            // The block frees the lock before the calls below, some of which may run the recorders
            // that take it themselves.
            Capture& c = capture();
            std::lock_guard<std::mutex> lock(c.mutex);
            c.frames.clear();
            c.sleeps.clear();
            c.pauses.clear();
            c.events.clear();
            c.failuresLeft = 0;
            c.paddingClean = true;
            c.onSleep = nullptr;
            c.onQueue = nullptr;
        }
        setCanQueueSink(hookedSink);
        setRequestSleep(captureSleep);
        setDbusPause(capturePause);
        setEventSinkForTests([](const std::string& text) {
            Capture& c = capture();
            std::lock_guard<std::mutex> lock(c.mutex);
            c.events.push_back(text);
        });
        setCloseRequestPath("/tmp/reqtest_no_close_request");
        resetCommandState();
        resetGatewayFrameState();
        resetGatewayAnswersForTests();
        resetMenuStore();
        // Four full-vat UIs are the default; a test that needs another layout calls configureFryer
        // again, which starts from a reset.
        configureFryer({1, 1, 1, 1});
    }
    void TearDown() override
    {
        setCanQueueSink(nullptr);
        setRequestSleep(nullptr);
        setDbusPause(nullptr);
        setEventSinkForTests({});
        setCloseRequestPath(nullptr);
        resetFryerConfigForTests();
        resetCommandState();
        resetMenuStore();
    }
};

} // namespace reqtest
