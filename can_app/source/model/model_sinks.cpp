#include "model/model_sinks.h"

namespace {

constinit ModelSinks sinks; // constant-initialized: wired before any static constructor runs

} // namespace

void setModelSinks(const ModelSinks& wired)
{
    sinks = wired;
}

const ModelSinks& modelSinks()
{
    return sinks;
}
