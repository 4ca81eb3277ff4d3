// Connects the sinks of the lower layers to the code above them. main calls it once, before
// any thread starts; the unit tests call it too, so they run the program's own wiring.
#pragma once

void wireCanbridgeLayers();
