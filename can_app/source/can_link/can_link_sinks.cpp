#include "can_link/can_link_sinks.h"

std::atomic<int> currentCanSocket{-1};

namespace {

constinit CanLinkSinks linkSinks; // constant-initialized: wired before any static constructor runs

} // namespace

void setCanLinkSinks(const CanLinkSinks& sinks)
{
    linkSinks = sinks;
}

const CanLinkSinks& canLinkSinks()
{
    return linkSinks;
}
