// Error events of the user interface for the VORSK and BRANVIK-QX40 brands.
#pragma once

// Reshapes the error event and hands it on to storeOrPublishMsg.
void frameErrorMsg(const char* text);
