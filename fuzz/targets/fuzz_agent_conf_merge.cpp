// The fryer.conf merge of configuration packages: the package's file merged into the
// gateway's own, key by key through the value checks. The input is the package's file, the
// byte 0x01 and the current file.
#include "agent_env.h"

#include "read_fryer_conf/conf_merge.h"

#include <fstream>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::AgentEnvironment& environment = fuzz::agentEnvironment();
    fuzz::Input input(data, size);
    const std::string incoming(input.text('\x01'));
    const std::string current(input.rest());
    const std::string newPath = environment.path("/media/service/korvex/updates/firmware/fryer.conf");
    const std::string currentPath = environment.path(paths::fryerConf);
    fuzz::writeFile(newPath, incoming);
    fuzz::writeFile(currentPath, current);
    changeSettings(newPath.c_str(), currentPath.c_str());
    // A second merge of the same file changes nothing more.
    std::stringstream first;
    first << std::ifstream(currentPath, std::ios::binary).rdbuf();
    changeSettings(newPath.c_str(), currentPath.c_str());
    std::stringstream second;
    second << std::ifstream(currentPath, std::ios::binary).rdbuf();
    if (first.str() != second.str())
        __builtin_trap();

    for (int id = 0; id < confParamCount; ++id)
        checkParameterValid(id, incoming.c_str());
    return 0;
}
