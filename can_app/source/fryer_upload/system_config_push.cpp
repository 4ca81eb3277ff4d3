#include "fryer_upload/system_config_push.h"

// Placeholder until the system-configuration push is built.
void answerSystemConfigRequest(const struct can_frame&) {}
void pushSystemConfig() {}
