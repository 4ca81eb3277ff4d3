// Update packages and their hand-off (filled in with the update work).
#pragma once

// The power-on notice to the user interface about waiting menu or firmware files.
void sendDbusNotificationforUI();
