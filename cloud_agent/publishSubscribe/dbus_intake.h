// The D-Bus intake thread.
#pragma once

// Body of dbustodb; returns at the stop request. A refused match rule ends the process.
void storeMessageIntoDb();
