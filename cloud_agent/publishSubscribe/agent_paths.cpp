#include "publishSubscribe/agent_paths.h"

namespace {
std::string testRoot; // set by unit tests before any thread runs
}

std::string agentPath(const char* fixedPath)
{
    return testRoot + fixedPath;
}

void setAgentRootForTests(const std::string& root)
{
    testRoot = root;
}
