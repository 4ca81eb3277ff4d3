// System-configuration push to the user-interface boards.
#pragma once

#include <linux/can.h>

void answerSystemConfigRequest(const struct can_frame& frame);
void pushSystemConfig();
