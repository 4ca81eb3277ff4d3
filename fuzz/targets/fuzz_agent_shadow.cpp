// The shadow handler: documents of the shadow subscription (desired mode, duration, connection
// wait and disconnect), on one of the shadow topics. The first byte picks the topic and the
// data mode before the document; the rest is the payload.
#include "agent_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const topics[] = {"$aws/things/S1_BRANVIK/shadow/update/delta",
                                         "$aws/things/S1_BRANVIK/shadow/update/accepted",
                                         "$aws/things/S1_BRANVIK/shadow/update/documents",
                                         "$aws/things/S1_BRANVIK/shadow/get/accepted"};
    fuzz::AgentEnvironment& environment = fuzz::agentEnvironment();
    environment.reset();
    fuzz::Input input(data, size);
    const uint8_t setting = input.byte();
    modeType = setting % 4;
    shadowCallbackHandler(topics[(setting >> 2) % 4], input.rest());
    readModeConfig();
    applyModeConfig();
    return 0;
}
