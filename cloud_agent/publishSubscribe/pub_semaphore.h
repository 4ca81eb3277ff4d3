// The system-wide semaphore "/sempuback" that lets one thread at a time publish.
#pragma once

// Opens or creates the semaphore and repairs a count left at 0 by a killed run.
void sem_Pub_Ack_Init();
// 0 taken (held at least 1 s before returning), -1 failed.
int sem_Pub_Lock();
// 0 released, -1 failed.
int sem_Pub_UnLock();

// Unit tests only: a private semaphore name, so tests never touch the agent's own.
void setPublishSemaphoreNameForTests(const char* name);
