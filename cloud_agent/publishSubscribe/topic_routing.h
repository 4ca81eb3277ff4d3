// Sub-topics of the event topic, chosen by the event's name.
#pragma once

#include <cstddef>

// 1..36 for a name of the routing table, 0 otherwise (exact, case-sensitive).
int keyfromstring(const char* eventName);
// Writes "transaction" or "operation" (at most 49 characters) or leaves subTopic unchanged; 0.
int getSubTopic(const char* eventName, char* subTopic, size_t size);
// 1 publish, 0 suppress: repeated OQS version reports without a real version are held back.
int processOQSSWVersionMessage(const char* text);

void resetOqsVersionStateForTests();
