/*
 * Turns a UI error frame into a raised error by finding the frypot behind the reporting UI and
 * passing it on with the code.
 */
#include "events/error_report.h"

#include "config/fryer_config.h"
#include "events/cloud_events.h"
#include "model/vat_status.h"
#include "stores/error_store.h"

#include <cstdint>

void processUiErrorReport(const struct can_frame& frame)
{
    const int ui = static_cast<int>(frame.can_id) - 0x10C;
    const uint8_t code = frame.data[6];
    const uint8_t selector = frame.data[7] >> 6;
    int frypotId = 0;
    if (selector != 3) {
        const uint8_t which = selector == 1 ? 0 : 1;
        const uint8_t positionNo = getUiVatPositionNo(uiNumberToBit(static_cast<uint8_t>(ui)), which);
        // Positions count from 1, so position 3 is looked up as index 2; 0 must be caught before
        // the subtraction.
        frypotId = positionNo == 0 ? 0 : getVatIdAtPosition(positionNo - 1);
    }
    senderrorpacket(static_cast<int8_t>(frypotId), code, isErrorType1(code));
}
