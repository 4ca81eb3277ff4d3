// The agent's event intake: a sequence of texts on the event signal and the user-interface
// signal through the brand gate, the routing by topic, the error reshaping of two brands and
// the fileDownload mapping. The first byte picks the data mode, the agent's brand and whether
// the broker is connected; each text then begins with a byte that picks its signal (and a
// failed argument join), and runs to the next NUL.
#include "agent_env.h"

#include "publishSubscribe/job_status.h"
#include "publishSubscribe/store_or_publish.h"

namespace {

constexpr size_t maxTexts = 16;
const char* const brands[] = {"BRANVIK", "VORSK", "BRANVIK-QX40", "OTHER"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::AgentEnvironment& environment = fuzz::agentEnvironment();
    environment.reset();
    fuzz::Input input(data, size);
    const uint8_t setting = input.byte();
    modeType = setting % 4;
    brandId.set(brands[(setting >> 2) % 4]);
    connectionStatus = (setting & 0x10) != 0 ? AWS_DISCONNECTED : AWS_CONNECTED;
    enableDb = (setting & 0x20) != 0 ? 0 : 1;

    uint32_t serial = 0;
    for (size_t count = 0; count < maxTexts && !input.empty(); ++count) {
        const uint8_t kind = input.byte();
        const std::string text(input.text());
        switch (kind % 4) {
        case 0:
            handleEventSignal(++serial, 0, text);
            break;
        case 1:
            handleUiSignal(++serial, 0, text);
            break;
        case 2:
            handleUiSignal(++serial, (kind & 0x10) != 0 ? -1 : 0, text);
            handleEventSignal(++serial, -1, text);
            break;
        default: {
            // The controller's update reports as the jobs side reads them.
            char name[50];
            matchCanAndAwsEvents(text.c_str(), name, sizeof name);
            updateDownloadStatus(text.c_str());
            break;
        }
        }
    }
    formAndSendMsgToCloud("$aws/things/S1_BRANVIK/jobs/j1/update");
    retryPendingEvents();
    return 0;
}
