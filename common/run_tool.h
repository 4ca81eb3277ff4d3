// Runs an outside tool from an argument vector, never through a shell of our making. Both
// programs block their stop signals in every thread; the tool starts with them unblocked and
// at their defaults, so it can still be stopped.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

// The board starts the programs without environment, so posix_spawnp would search only /bin
// and /usr/bin: when PATH is unset or empty it becomes
// "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin". Call first thing in main,
// before any thread exists.
void ensureToolSearchPath();

constexpr int toolNotStarted = -2;
constexpr int toolEndedAbnormally = -1;

// The tool's exit status, toolNotStarted (logged with the tool's name), or toolEndedAbnormally
// (killed by a signal).
int runTool(std::initializer_list<const char*> arguments);

// As runTool; `output` gets at most `limit` bytes of the tool's standard output, all of which
// is read so the tool never blocks on a full pipe.
int runToolOutput(std::initializer_list<const char*> arguments, std::string& output, size_t limit);

// As runToolOutput, with the tool's standard error in the same text.
int runToolOutputAndErrors(std::initializer_list<const char*> arguments, std::string& output, size_t limit);

// As runTool, and the first line of the output (at most 1023 bytes, without its line end).
int runToolFirstLine(std::initializer_list<const char*> arguments, std::string& firstLine);

// As runTool, with the tool's standard output going straight into outputFd (a file the caller
// opened); errors, when given, gets at most limit bytes of its standard error.
int runToolToFd(const std::vector<const char*>& arguments, int outputFd, std::string* errors = nullptr,
                size_t limit = 0);
