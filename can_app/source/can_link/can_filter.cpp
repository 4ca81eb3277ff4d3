/*
 * Holds the two CAN identifier lists for receive filters and decides in software whether a frame
 * passes a set of filters. The full list includes the reduced one through REDUCED_LIST, so an
 * identifier added there reaches both.
 */
#include "can_link/can_filter.h"

namespace {

// UI_FAMILY(1) gives 0x10D, 0x180, 0x178, 0x015, 0x00F and 0x01B.
#define UI_FAMILY(n) 0x10C + (n), 0x17F + (n), 0x177 + (n), 0x014 + (n), 0x00E + (n), 0x01A + (n)
#define REDUCED_LIST \
    0x153, 0x200, 0x226, 0x27C, 0x27D, 0x155, 0x156, 0x109, 0x10A, 0x1F1, 0x541, 0x603, 0x340, 0x341, 0x1D0

} // namespace

const canid_t fullFilterList[] = {
    0x162, 0x026, 0x025, 0x18D, 0x18B, 0x18F, 0x190, 0x022, 0x027, 0x024, 0x02A,
    UI_FAMILY(1), UI_FAMILY(2), UI_FAMILY(3), UI_FAMILY(4), UI_FAMILY(5), UI_FAMILY(6),
    0x128, 0x00E, 0x601, 0x500, 0x24D, 0x24E, 0x24F, 0x250, 0x251, 0x252, 0x510, 0x191,
    0x033, 0x034, 0x035, 0x036, 0x037, 0x038, 0x001, 0x002, 0x003, 0x004, 0x005, 0x006,
    0x031, 0x040, 0x045, 0x197, 0x1E0, 0x193, 0x14F, 0x1A3,
    REDUCED_LIST,
};
const size_t fullFilterListLength = sizeof fullFilterList / sizeof fullFilterList[0];

const canid_t reducedFilterList[] = {REDUCED_LIST};
const size_t reducedFilterListLength = sizeof reducedFilterList / sizeof reducedFilterList[0];

// Changing a list means changing its count here: 79 entries plus the 15 reduced ones.
static_assert(sizeof fullFilterList / sizeof fullFilterList[0] == 94);
static_assert(sizeof reducedFilterList / sizeof reducedFilterList[0] == 15);

bool canFilterPasses(const struct can_filter* filters, size_t count, canid_t id)
{
    if (id & CAN_ERR_FLAG)
        return false;
    for (size_t i = 0; i < count; ++i) {
        canid_t mask = filters[i].can_mask;
        canid_t wanted = filters[i].can_id;
        bool inverted = (wanted & CAN_INV_FILTER) != 0;
        bool match = (id & mask) == (wanted & ~CAN_INV_FILTER & mask);
        // With 0x200 inverted under mask 0x7FF, 0x201 passes and 0x200 does not.
        if (match != inverted)
            return true;
    }
    return false;
}
