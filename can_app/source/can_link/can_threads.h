// The CAN receive and send threads. Each takes main's shared descriptor, which it refreshes
// from currentCanSocket at the top of every turn.
#pragma once

#include <atomic>

void thcanreceive(std::atomic<int>* canSocket);
void thcansend(std::atomic<int>* canSocket);
