// Frames for the commands that other processes send through the D-Bus command signal,
// and the service tester's answer.
#pragma once

#include <cstdint>

// Results: 1 queued (or answered), 0 not.
int sendVirtualOqsTpmValuetoFryer(const char* text);
int requestQqsfilterSettings(const char* text);
int setOQSsettings(const char* text);

enum RemoteCookCommand { remoteStartCook = 1, remoteCancelCook = 2, remoteSetRecipeLane = 3, remoteBlink = 4 };
inline constexpr int remoteCookUnknownFrypot = 11;
inline constexpr int remoteCookNotQueued = 12;
int sendRemoteCook(int command, const char* text);
// The command text turned into a remoteCookResp event for the cloud agent.
void sendRemoteCookErrorToCloud(const char* text, int command, int status);

// VETTOR_RESPONSE [stage, result, 0, 0, 0]; the check passes its own stage and result, so this
// layer never reads the check's state.
void VT_sendNegativeresponseparams(uint8_t stage, uint8_t result);
