// Menu item counts and name-complete flags, shared by the CAN receive thread and the requests.
#include <atomic>

#include "model/cook_lanes.h"

namespace {

constexpr int numberOfUis = 6;
constexpr int itemsPerUi = 40;

std::atomic<int> menuItemCount[numberOfUis];
std::atomic<int> menuNameComplete[numberOfUis][itemsPerUi];

bool validUi(int uiIndex)
{
    return uiIndex >= 0 && uiIndex < numberOfUis;
}

bool validItem(int uiIndex, int item)
{
    return validUi(uiIndex) && item >= 0 && item < itemsPerUi;
}

} // namespace

void setMenuItemCount(int uiIndex, int count)
{
    if (validUi(uiIndex))
        menuItemCount[uiIndex] = count;
}

int getMenuItemCount(int uiIndex)
{
    return validUi(uiIndex) ? menuItemCount[uiIndex].load() : 0;
}

void setMenuNameComplete(int uiIndex, int item, int flag)
{
    if (validItem(uiIndex, item))
        menuNameComplete[uiIndex][item] = flag;
}

int isMenuNameComplete(int uiIndex, int item)
{
    return validItem(uiIndex, item) ? menuNameComplete[uiIndex][item].load() : 0;
}

void resetMenuStore()
{
    for (int ui = 0; ui < numberOfUis; ++ui) {
        menuItemCount[ui] = 0;
        for (int item = 0; item < itemsPerUi; ++item)
            menuNameComplete[ui][item] = 0;
    }
}
