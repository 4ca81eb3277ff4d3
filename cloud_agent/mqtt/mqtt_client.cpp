/*
 * Holds the process-wide client pointer, without owning it, and computes PUBLISH packet sizes.
 */
#include "mqtt/mqtt_client.h"

#include <atomic>

namespace mqtt {
namespace {
std::atomic<Client*> instance{nullptr};
}

Client* client()
{
    return instance.load();
}

void setClient(Client* value)
{
    instance.store(value);
}

size_t publishPacketLength(std::string_view topic, std::string_view payload)
{
    // A 5-byte topic and 200-byte payload give 209, hence 2 length bytes and 212 in all.
    size_t remaining = 2 + topic.size() + 2 + payload.size();
    size_t lengthBytes = remaining < 128 ? 1 : remaining < 16384 ? 2 : remaining < 2097152 ? 3 : 4;
    return 1 + lengthBytes + remaining;
}

} // namespace mqtt
