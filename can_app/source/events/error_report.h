// UI_ERROR_REPORT (0x10D-0x112, UI = id - 0x10C): the reported error is raised.
#pragma once

#include <linux/can.h>

// data[6] the code; data[7] bits 6-7 the vat: 0 or 2 the UI's second record, 1 its first,
// 3 the fryer (frypot 0, also when the UI has no such record yet).
void processUiErrorReport(const struct can_frame& frame);
