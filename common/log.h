// Log lines of both programs: standard output, one line per message, flushed at once.
#pragma once

#include <cstdarg>

enum class LogProgram { CanBridge, CloudAgent };
enum class LogLevel { Info, Warn, Error };

// Chooses the line prefix; each program calls it first thing in main.
void logSetProgram(LogProgram program);

// One prefixed line: time stamp, function name and source line, then the message.
void logWrite(LogLevel level, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void logWriteV(LogLevel level, const char* function, int line, const char* format, va_list args);

// The plain "\n%s\n" line of the CAN send and request code (at most 999 characters of text).
int logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line without prefix (for lines that continue a prefixed one, such as a frame's bytes).
void logRaw(const char* text);

// "prefix: <strerror(errno)>" on standard error, as perror does.
void logSystemError(const char* prefix);

// Formats the time stamp of a prefixed line into buffer (for tests and callers that need it).
void logTimeStamp(char* buffer, unsigned size);

#define LOG_INFO(...) logWrite(LogLevel::Info, __func__, __LINE__, __VA_ARGS__)
#define LOG_WARN(...) logWrite(LogLevel::Warn, __func__, __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) logWrite(LogLevel::Error, __func__, __LINE__, __VA_ARGS__)
