/*
 * Collects the gateway's software version, IPv4 address and interface hardware addresses, and
 * sends version and address on as CAN frames. Both values are dotted texts that splitAtPoints cuts
 * into a fixed number of parts, which leadingDecimal turns into bytes. The address text is shared
 * state: sendIPCanData refreshes it under addressMutex and getIPAddressText copies it under the
 * same lock. Each interface query opens its own datagram socket, which UniqueFd closes on every
 * return path.
 */
#include "services/gateway_info.h"

#include "config/fryer_config.h"
#include "events/version_events.h"
#include "log.h"
#include "requests/gateway_frames.h"
#include "requests/json_value.h"
#include "services/wifi.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::string versionFilePath = "/opt/pellor/can_app/config/version.txt";
constexpr const char* versionKey = "SUI_SOFTWARE_VERSION=";
constexpr size_t versionFieldSize = 50;
constexpr size_t partLimit = 9;

// The search for the address and the reading of its text are one step.
std::mutex addressMutex;
std::string gatewayIpAddress;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

UniqueFd requestSocket()
{
    return UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

std::vector<std::string> splitAtPoints(const std::string& text, size_t wanted)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() < wanted) {
        size_t point = text.find('.', start);
        if (point == std::string::npos) {
            parts.push_back(start <= text.size() ? text.substr(start) : std::string());
            // One past the end marks the text as used up: the next find fails, and the size check
            // above then yields an empty part instead of letting substr throw.
            start = text.size() + 1;
        } else {
            parts.push_back(text.substr(start, point - start));
            start = point + 1;
        }
    }
    return parts;
}

std::string interfaceForNetworkMode()
{
    switch (getNetworkMode()) {
    case 1: {
        char name[IFNAMSIZ + 1] = {};
        if (getWirelessInterfaceName(name) != 1)
            name[0] = '\0';
        return name;
    }
    case 3:
        LOG_INFO("ZEPU confirgured with cellular network with interface ppp0");
        return "ppp0";
    default:
        return "eth0";
    }
}

} // namespace

void GetSuiSoftwareVersion(char* value)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(versionFilePath.c_str(), "r"));
    if (!file) {
        LOG_ERROR("version.txt file not found in /opt/pellor/can_app/config/");
        return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        if (const char* key = std::strstr(line, versionKey)) {
            // strncpy adds no terminator when the value fills the limit, so the last of the 50
            // bytes is set by hand. Shorter values are padded with zeros.
            std::strncpy(value, key + std::strlen(versionKey), versionFieldSize - 1);
            value[versionFieldSize - 1] = '\0';
        }
    }
}

int sendSuiSoftwareVersion()
{
    // Zeroed because GetSuiSoftwareVersion writes nothing when the file or the key is absent; the
    // empty first byte then selects the fallback version.
    char value[versionFieldSize] = {};
    GetSuiSoftwareVersion(value);
    std::string version = value[0] != '\0' ? value : "v00.00.001";
    std::vector<std::string> parts = splitAtPoints(version, 3);
    for (auto& part : parts)
        part.resize(std::min(part.size(), partLimit));
    sendSuiSwVersionToCloud(parts[0].c_str(), parts[1].c_str(), parts[2].c_str());
    return sendSuiVersionFrame(static_cast<uint8_t>(leadingDecimal(parts[0].c_str())),
                               static_cast<uint8_t>(leadingDecimal(parts[1].c_str())),
                               static_cast<uint8_t>(leadingDecimal(parts[2].c_str())));
}

void GetIPAddress()
{
    std::string name = interfaceForNetworkMode();
    UniqueFd requests = requestSocket();
    if (requests.get() < 0) {
        gatewayIpAddress = "0.0.0.0";
        LOG_ERROR("Could not create simple datagram socket");
        return;
    }
    struct ifreq request {};
    request.ifr_addr.sa_family = AF_INET;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(requests.get(), SIOCGIFADDR, &request) < 0) {
        gatewayIpAddress = "0.0.0.0";
        LOG_ERROR("ioctl error");
        return;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const struct sockaddr_in*>(&request.ifr_addr);
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    gatewayIpAddress = text;
}

std::string getIPAddressText()
{
    std::lock_guard<std::mutex> lock(addressMutex);
    return gatewayIpAddress;
}

int sendIPCanData()
{
    LOG_INFO("get ip adress of sui");
    std::vector<std::string> octets;
    {
        // The lock ends with this block, before the frame is sent, so readers of the address text
        // don't wait for the bus.
        std::lock_guard<std::mutex> lock(addressMutex);
        GetIPAddress();
        octets = splitAtPoints(gatewayIpAddress, 4);
    }
    return sendIpAddressFrame(static_cast<uint8_t>(leadingDecimal(octets[0].c_str())), static_cast<uint8_t>(leadingDecimal(octets[1].c_str())),
                              static_cast<uint8_t>(leadingDecimal(octets[2].c_str())), static_cast<uint8_t>(leadingDecimal(octets[3].c_str())));
}

void getInterfaceMacAddress(const char* interfaceName, uint8_t mac[6])
{
    struct ifreq request {};
    UniqueFd requests = requestSocket();
    std::strncpy(request.ifr_name, interfaceName, IFNAMSIZ - 1);
    // On failure the caller gets six zero bytes, not an untouched buffer. The descriptor is tested
    // first, so no query runs without a socket.
    if (requests.get() < 0 || ioctl(requests.get(), SIOCGIFHWADDR, &request) < 0)
        std::memset(&request.ifr_hwaddr, 0, sizeof request.ifr_hwaddr);
    std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
}

void setVersionFilePathForTests(const char* path)
{
    versionFilePath = path;
}
