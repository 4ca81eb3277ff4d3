// Menu item names, counts and name-complete flags, shared by the CAN receive thread, the
// cooking events and the menu requests.
#include <atomic>
#include <cstring>

#include "model/cook_lanes.h"
#include "model/model_lock.h"
#include "model/vat_status.h"

namespace {

// 12 chunks of 5 characters fill exactly the 60 of kMenuNameLength; change them together, or the
// copy could leave the name's storage.
constexpr int kNameChunks = 12;
constexpr size_t kChunkLength = 5;

std::atomic<int> menuItemCount[kMenuUis];
std::atomic<bool> menuItemCountAnswered[kMenuUis];
std::atomic<int> menuNameComplete[kMenuUis][kMenuItemsPerUi];

// Under the fryer model lock; the counts and flags are atomics, polled by the menu requests.
char menuItemNames[kMenuUis][kMenuItemsPerUi][kMenuNameLength];

bool validUi(int uiIndex)
{
    return uiIndex >= 0 && uiIndex < kMenuUis;
}

bool validItem(int uiIndex, int item)
{
    return validUi(uiIndex) && item >= 0 && item < kMenuItemsPerUi;
}

// Line ends and double quotes would break the event text: they become blanks.
void cleanName(char name[kMenuNameLength])
{
    // A full name has no terminating zero, so the length bound is needed as well.
    for (size_t i = 0; i < kMenuNameLength && name[i] != '\0'; ++i) {
        if ((name[i] >= 10 && name[i] <= 13) || name[i] == '"')
            name[i] = ' ';
    }
}

} // namespace

void processMenuItemCountMessage(uint8_t uiBit, uint8_t itemCount)
{
    const uint8_t ui = uiBitToNumber(uiBit);
    if (ui == 0)
        return;
    // The count is stored before the answered flag, so a request that sees the flag set also reads
    // the new count.
    setMenuItemCount(ui - 1, itemCount);
    menuItemCountAnswered[ui - 1] = true;
}

void processMenuItemNameMessage(const struct can_frame& frame)
{
    const uint8_t ui = uiBitToNumber(frame.data[0]);
    const int item = frame.data[1];
    const int chunk = frame.data[2];
    // The length check must come before the subtraction below, which would wrap to a huge size for
    // fewer than 3 bytes.
    if (ui == 0 || item >= kMenuItemsPerUi || chunk >= kNameChunks || frame.can_dlc < 3)
        return;
    // Frames from the local queue are not length-checked: never more than one chunk.
    size_t length = static_cast<size_t>(frame.can_dlc) - 3;
    if (length > kChunkLength)
        length = kChunkLength;
    {
        FryerModelLock lock(fryerModelMutex());
        char* name = menuItemNames[ui - 1][item];
        // Chunk 2, for example, fills characters 10 to 14. A shorter frame leaves the remaining
        // old characters as they were.
        std::memcpy(name + kChunkLength * static_cast<size_t>(chunk), frame.data + 3, length);
        // Only chunk 11 finishes a name; earlier chunks are not tracked, so it must arrive last.
        if (chunk != kNameChunks - 1)
            return;
        cleanName(name);
    }
    // Set after the name is cleaned, so a poller that sees the flag copies the finished text.
    setMenuNameComplete(ui - 1, item, 1);
}

void setMenuItemCount(int uiIndex, int count)
{
    if (validUi(uiIndex))
        menuItemCount[uiIndex] = count;
}

int getMenuItemCount(int uiIndex)
{
    return validUi(uiIndex) ? menuItemCount[uiIndex].load() : 0;
}

void awaitMenuItemCount(int uiIndex)
{
    if (!validUi(uiIndex))
        return;
    // The flag is cleared before the count, so the 0 written here is not taken for an answer.
    menuItemCountAnswered[uiIndex] = false;
    menuItemCount[uiIndex] = 0;
}

bool isMenuItemCountAnswered(int uiIndex)
{
    return validUi(uiIndex) && menuItemCountAnswered[uiIndex].load();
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

void copyMenuItemName(int uiIndex, int item, char out[kMenuNameLength + 1])
{
    // Clearing all 61 bytes first gives an empty text for a bad index and a terminator behind a
    // full name.
    std::memset(out, 0, kMenuNameLength + 1);
    if (!validItem(uiIndex, item))
        return;
    FryerModelLock lock(fryerModelMutex());
    std::memcpy(out, menuItemNames[uiIndex][item], kMenuNameLength);
}

void resetMenuStore()
{
    for (int ui = 0; ui < kMenuUis; ++ui) {
        menuItemCount[ui] = 0;
        menuItemCountAnswered[ui] = false;
        for (int item = 0; item < kMenuItemsPerUi; ++item)
            menuNameComplete[ui][item] = 0;
    }
    // Only the names need the lock; the counts and flags above are atomics.
    FryerModelLock lock(fryerModelMutex());
    std::memset(menuItemNames, 0, sizeof menuItemNames);
}
