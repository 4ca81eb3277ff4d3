// The agent's only way to publish on MQTT.
#pragma once

enum TopicKind : int { TOPIC_SHADOWUPDATE = 0, TOPIC_JOBS = 1, TOPIC_EVENT = 2 };

constexpr int publishAttemptLimit = 10;

// 0 published; the client's code of the last attempt; -1 when not connected.
// topic is used only by TOPIC_JOBS.
int publishAck(const char* text, int kind, const char* topic);

// The client's codes that a later attempt may get past.
bool isRetriedPublishCode(int code);
