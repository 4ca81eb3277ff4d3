// The MQTT client on Eclipse Paho MQTT C (synchronous MQTTClient, TLS build paho-mqtt3cs).
#pragma once

#include "mqtt/mqtt_client.h"

#include <memory>

namespace mqtt {

// Make it before the program starts other threads: it removes the proxy variables that Paho
// would otherwise read from the environment.
std::unique_ptr<Client> makePahoClient();

} // namespace mqtt
