// Runs an outside tool from an argument vector, never through a shell.
#pragma once

#include <initializer_list>
#include <string>

// The tool's exit status, or -1 when it could not be started or did not exit normally.
int runTool(std::initializer_list<const char*> arguments);

// As runTool, and the first line of the tool's standard output (without its line end).
int runToolFirstLine(std::initializer_list<const char*> arguments, std::string& firstLine);
