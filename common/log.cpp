/*
 * Builds each log line as one string and writes it to stdout under a mutex, so lines from several
 * threads do not mix. logWrite passes its arguments to logWriteV, which joins time stamp, prefix
 * and message; logPrintf and logRaw write text without a prefix, and logSystemError uses stderr
 * under the same mutex. logProgram selects the layout and is not guarded, so logSetProgram belongs
 * before other threads start logging.
 */
#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

std::mutex logMutex;
LogProgram logProgram = LogProgram::CanBridge;

// Each format must take stamp, function and line in this order, as logWriteV passes them to
// whichever is returned.
const char* prefixFormat(LogLevel level)
{
    if (logProgram == LogProgram::CloudAgent) {
        switch (level) {
        case LogLevel::Info: return "[%s] INFO: %s L#%d ";
        case LogLevel::Warn: return "[%s]WARN:  %s L#%d ";
        case LogLevel::Error: return "[%s]ERROR: %s L#%d ";
        }
    }
    switch (level) {
    case LogLevel::Info: return "[%s]INFO:File[] FN[%s] L#%d ";
    case LogLevel::Warn: return "[%s]WARN:File[] FN[%s] L#%d ";
    case LogLevel::Error: return "[%s]ERROR: File[] FN[%s] L#%d ";
    }
    return "";
}

void writeLine(const std::string& text)
{
    std::lock_guard<std::mutex> lock(logMutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed per line, so output reaches a pipe or file at once.
    std::fflush(stdout);
}

std::string formatV(const char* format, va_list args)
{
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and args stays fresh for
    // the second pass.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return {};
    // One extra byte for the terminator vsnprintf writes; the later resize drops it.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

} // namespace

void logSetProgram(LogProgram program)
{
    logProgram = program;
}

void logTimeStamp(char* buffer, unsigned size)
{
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    const char* format = logProgram == LogProgram::CloudAgent ? "%b %d %Y %H:%M:%S " : "%b %d %Y %H:%M:%S";
    // When the stamp does not fit, strftime returns 0 and leaves the buffer undefined, hence the
    // empty text.
    if (strftime(buffer, size, format, &local) == 0 && size > 0)
        buffer[0] = '\0';
}

void logWriteV(LogLevel level, const char* function, int line, const char* format, va_list args)
{
    char stamp[64];
    logTimeStamp(stamp, sizeof stamp);
    char prefix[256];
    // A long function name can cut the prefix at 255 characters; the message is added afterwards
    // in full.
    std::snprintf(prefix, sizeof prefix, prefixFormat(level), stamp, function, line);
    std::string text = prefix;
    text += formatV(format, args);
    text += '\n';
    writeLine(text);
}

void logWrite(LogLevel level, const char* function, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logWriteV(level, function, line, format, args);
    va_end(args);
}

int logPrintf(const char* format, ...)
{
    char buffer[1000];
    va_list args;
    va_start(args, format);
    // The text is cut at 999 characters, but the returned length is that of the whole text.
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string text = "\n";
    text += buffer;
    text += '\n';
    writeLine(text);
    return length;
}

void logRaw(const char* text)
{
    writeLine(std::string(text) + "\n");
}

void logSystemError(const char* prefix)
{
    // Saved first, because taking the lock may change errno.
    int saved = errno;
    std::lock_guard<std::mutex> lock(logMutex);
    std::fprintf(stderr, "%s: %s\n", prefix, std::strerror(saved));
    std::fflush(stderr);
}
