// Cook lanes and menu item names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/can.h>

inline constexpr int kMenuUis = 6;
inline constexpr int kMenuItemsPerUi = 40;
inline constexpr size_t kMenuNameLength = 60;
inline constexpr int kCookLanes = 30;

// The latest cook report of a lane; itemName holds up to 60 characters and a terminating zero.
struct CookLaneRecord {
    int8_t frypotId;
    int8_t menuItem;
    char itemName[kMenuNameLength + 1];
    int32_t cookState; // frame states: 0 started, 2, 3 completed, 4 canceled
    int32_t value;
    uint16_t temp1;
    uint16_t temp2;
    uint16_t temp3;
    uint16_t temp4;
    int8_t lanePosition;
    int32_t startTime;
    int32_t endTime;
    int32_t durationSec;
};

// MENU_ITEM_COUNT (0x18B) and MENU_ITEM_NAME (0x18D).
void processMenuItemCountMessage(uint8_t uiBit, uint8_t itemCount);
void processMenuItemNameMessage(const struct can_frame& frame);
// COOK_LANE_STATE (0x18F) or COOK_LANE_TEMPERATURES (0x190): one half of a lane's report;
// the cooking event goes out once both halves are in.
void processCookLaneMessage(const struct can_frame& frame);

// The cooking-event rule for one report (counts, the event, the open cooks); always 1.
// Callers: the lane frames and cancelOpenCooks.
int sendcookingpacket(const CookLaneRecord& record, int uiIndex);
// The vat went OFF after status 3: every open cook of the frypot is reported as canceled
// (cook state 4, sendcookingpacket with the UI index) and closed.
void cancelOpenCooks(int frypotId, int uiIndex);
// A copy of the open cook of a frypot (1..12) and lane position (0..4); zero when none.
CookLaneRecord getOpenCook(int frypotId, int lanePosition);

// Menu item counts and name-complete flags per UI index (0..5) and item (0..39).
// Out-of-range indexes read 0 and are not written.
void setMenuItemCount(int uiIndex, int count);
int getMenuItemCount(int uiIndex);
// Before a MENU_INFO_REQUEST: the count becomes 0 and the UI's answer is awaited. The next
// MENU_ITEM_COUNT of that UI is its answer, also when it says 0 items.
void awaitMenuItemCount(int uiIndex);
bool isMenuItemCountAnswered(int uiIndex);
void setMenuNameComplete(int uiIndex, int item, int flag);
int isMenuNameComplete(int uiIndex, int item);
// The item's 60 name characters as they are now, zero-terminated into out (61 bytes).
void copyMenuItemName(int uiIndex, int item, char out[kMenuNameLength + 1]);

void resetMenuStore();          // tests: counts, flags and names
void resetCookLanesForTests(); // tests: lanes, open cooks, last reports and the menu store
