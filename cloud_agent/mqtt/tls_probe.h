// Who refused whom when a TLS connect to the broker failed. Paho reports every TLS failure as
// the same -1, so after a failed connect one handshake of our own, with the same files and
// checks, asks OpenSSL itself: its verify result and the alert the broker sent.
#pragma once

#include "mqtt/mqtt_client.h"

#include <cstdint>

namespace mqtt {

enum class TlsOutcome {
    NoConnection,      // no TCP connection to the broker
    HandshakeTimedOut, // the handshake did not finish in time
    BrokerRefused,     // we did not accept the broker: its chain or its host name
    DeviceRefused,     // the broker refused our certificate (alert, or closed right after)
    HandshakeBroken,   // the handshake failed otherwise
    Accepted,          // both sides accepted the TLS session
};

// One TCP connect and TLS handshake within timeoutMs; nothing is sent over the session.
TlsOutcome probeTls(const ConnectParams& params, uint32_t timeoutMs);

} // namespace mqtt
