// canbridge's command texts from the bus: the first byte picks the fryer's layout, the rest is
// the joined text as the listener hands it on (a C string, at most the joined limit).
#include "can_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CanEnvironment& environment = fuzz::canEnvironment();
    fuzz::Input input(data, size);
    environment.reset(environment.layoutConf(input.byte()));
    fuzz::writeFile(environment.root() / "can_app/config/iotConfig", "line one\nline two\nline three\n");
    std::string text = fuzz::cText(input.rest().substr(0, maxDbusTextLength));
    if (!text.empty())
        handleDbusText(text.c_str());
    // The agent's answers to the service tester arrive as the same texts, one after another.
    findDbusCommand(text.c_str());
    return 0;
}
