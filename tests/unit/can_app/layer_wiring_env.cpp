// The tests run with the sinks wired as canbridge wires them; a test may still set its own.
#include "main/layer_wiring.h"

namespace {

[[maybe_unused]] const bool wired = [] {
    wireCanbridgeLayers();
    return true;
}();

} // namespace
