/*
 * Keeps the latest cloud connection status, the one before it and the modem values in one record
 * behind one mutex. Setters cut texts to their field, and getters return copies made under the
 * lock, so no caller holds a pointer into the record. The previous status changes only when
 * rememberIotConnectionStatus is called, which has to happen after the current one has been
 * compared with it.
 */
#include "dbus/command_state.h"

#include <cstring>
#include <mutex>

#include "requests/json_value.h"

namespace {

struct CommandState {
    char iotConnectionStatus[iotConnectionStatusSize];
    char prevIotConnectionStatus[prevIotConnectionStatusSize];
    int iotStatusReceived;
    char modemImei[modemImeiSize];
    char modemSimNumber[modemSimNumberSize];
    char modemSignalStrength[modemSignalStrengthSize];
    char modemImeiLength[modemImeiLengthSize];
};

std::mutex stateMutex;
CommandState state{};

// The size comes from the array itself, so a field must be passed as an array, not as a pointer.
// For a 16-byte field a 19-character text is cut to 15 and the terminator goes to index 15.
template <size_t N>
void copyField(char (&field)[N], const char* text)
{
    // Keeps at most N - 1 characters.
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length > N - 1)
        length = N - 1;
    // memcpy must not get a null pointer even for zero bytes, hence the empty text.
    std::memcpy(field, text != nullptr ? text : "", length);
    field[length] = '\0';
}

} // namespace

std::string getIotConnectionStatus()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return state.iotConnectionStatus;
}

int getIotConnectionStatusValue()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return static_cast<int>(leadingDecimal(state.iotConnectionStatus));
}

std::string getPrevIotConnectionStatus()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return state.prevIotConnectionStatus;
}

int isIotStatusReceived()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return state.iotStatusReceived;
}

ModemData getModemData()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // All four values are copied under one lock, so they belong to the same update.
    return {state.modemImei, state.modemSimNumber, state.modemSignalStrength, state.modemImeiLength};
}

void setIotConnectionStatus(const char* status)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    copyField(state.iotConnectionStatus, status);
}

void markIotStatusReceived()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    state.iotStatusReceived = 1;
}

void rememberIotConnectionStatus()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    copyField(state.prevIotConnectionStatus, state.iotConnectionStatus);
}

void storeModemData(const char* text)
{
    // Read outside the lock: the reader logs its own errors.
    CommandState values{};
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Starting from the current values lets a field that is not read from the text keep its
        // content.
        values = state;
    }
    getJsonObjectValue(text, "IMEI", values.modemImei);
    getJsonObjectValue(text, "SIM_NUM", values.modemSimNumber);
    getJsonObjectValue(text, "Signal Str", values.modemSignalStrength);
    getJsonObjectValue(text, "imeiLength", values.modemImeiLength);
    std::lock_guard<std::mutex> lock(stateMutex);
    // Only the modem fields go back. Writing the whole snapshot would undo a status change made
    // between the two locks.
    std::memcpy(state.modemImei, values.modemImei, sizeof state.modemImei);
    std::memcpy(state.modemSimNumber, values.modemSimNumber, sizeof state.modemSimNumber);
    std::memcpy(state.modemSignalStrength, values.modemSignalStrength, sizeof state.modemSignalStrength);
    std::memcpy(state.modemImeiLength, values.modemImeiLength, sizeof state.modemImeiLength);
}

void resetCommandState()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    state = CommandState{};
}
