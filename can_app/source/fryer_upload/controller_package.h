// A new controller package: ControllerSoftware.zip, unpacked by the board's script into
// tempFileDownload/ and moved into fileUploadDownload/ under the fixed image names.
#pragma once

#include "fryer_upload/update_state.h"

#include <string>

inline constexpr const char* controllerSwMarker = "controllerSwAvail.txt";
inline constexpr const char* controllerSwPackage = "ControllerSoftware.zip";

// The fixed name in fileUploadDownload/ for an entry name (matched in lower case, first rule
// wins); empty when no rule matches.
std::string controllerTargetName(const std::string& entryName);

// Runs the unpack script (with updateMutex released), moves the regular files that match a rule,
// deletes everything else that was unpacked and the marker. Nothing happens while
// tempFileDownload/ cannot be opened: the package waits for the next round.
void unpackControllerPackage(update_state::Lock& lock);
