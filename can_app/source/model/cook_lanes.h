// Cook lanes and menu item names.
#pragma once

#include <cstdint>
#include <linux/can.h>

void processMenuItemCountMessage(uint8_t uiBit, uint8_t itemCount);
void processMenuItemNameMessage(const struct can_frame& frame);
void processCookLaneMessage(const struct can_frame& frame);

// Placeholder until cook lanes are built: every open cook of the frypot is reported as
// canceled (cook state 4, sendcookingpacket with the UI index) and closed.
void cancelOpenCooks(int frypotId, int uiIndex);

// Menu item counts and name-complete flags per UI index (0..5) and item (0..39); a minimal
// store until the menu names are built. Out-of-range indexes read 0 and are not written.
void setMenuItemCount(int uiIndex, int count);
int getMenuItemCount(int uiIndex);
void setMenuNameComplete(int uiIndex, int item, int flag);
int isMenuNameComplete(int uiIndex, int item);
void resetMenuStore(); // tests
