#include "model/cook_lanes.h"

#include "model/vat_status.h"

// Placeholder until cook lanes are built: only what the menu requests wait for.
void processMenuItemCountMessage(uint8_t uiBit, uint8_t itemCount)
{
    uint8_t ui = uiBitToNumber(uiBit);
    if (ui != 0)
        setMenuItemCount(ui - 1, itemCount);
}

void processMenuItemNameMessage(const struct can_frame& frame)
{
    uint8_t ui = uiBitToNumber(frame.data[0]);
    if (ui != 0 && frame.data[2] == 11)
        setMenuNameComplete(ui - 1, frame.data[1], 1);
}
void processCookLaneMessage(const struct can_frame&) {}

// Placeholder until cook lanes are built.
void cancelOpenCooks(int, int) {}
