// The data-mode decision for one event text: store, publish at once, or drop.
#pragma once

void storeOrPublishMsg(const char* text);
