// Certificate provisioning over HTTPS, the provisioning address and the broker host files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace provpaths {
inline constexpr const char* rqsConfig = "/opt/pellor/can_app/config/awsConfig_RQS";
inline constexpr const char* endpoint = "/opt/pellor/can_app/config/endpoint.dat";
inline constexpr const char* privateKey = "/opt/pellor/can_app/certs/privkey.pem";
inline constexpr const char* certificate = "/opt/pellor/can_app/certs/cert.pem";
inline constexpr const char* rootCa = "/opt/pellor/can_app/certs/cloudagent-rootCA.crt";
inline constexpr const char* publicKey = "/opt/pellor/can_app/certs/publickey.pem";
} // namespace provpaths

enum ProvisioningRequest : int { STATUS_QUERY = 16, CERTIFICATE_REQUEST = 17, CERTIFICATE_RECEIPT = 18 };

constexpr size_t provUrlSize = 512;
constexpr size_t replyPieceLimit = 8191;

// Written on the main thread before the supervisor starts, then only read.
extern char setProvURL[provUrlSize];
extern char deviceToken[128];
// Used by the supervisor thread only.
extern char certificateStatus[512];
extern char rxResponseCode[100];
extern char AWS_IOT_MQTT_HOST[255];

// Reads the provisioning base URL from awsConfig_RQS.
void readUrl();
// The base URL of the region (every caller passes 2) into a buffer of provUrlSize.
void readRQSEndpoint(char* buffer, int region);
// The status query and whatever follows from its replies; the query's transfer result.
uint16_t certificateHandler(int region);
// One request of the exchange, then the ones its reply asks for.
uint16_t getCertificateStatus(const char* token, int kind, int region);
uint16_t setCertificateStatus();
// The reply handler of every transfer: collects the body; bytes taken, or 0 (abort set) for a
// piece that is too long. The body is read whole once the transfer has ended.
size_t write_data(std::string_view piece, bool& abort);
// What a whole reply body says: a certificate URL, a status, or a certificate set.
void handleReply(const std::string& text);
// Replaces the file through a private (0600) temporary file; false when it cannot be written.
bool writeDataToFile(const char* path, std::string_view text);
// The broker host from endpoint.dat.
void readAWSEndPoint();


void resetProvisioningForTests();
