/*
 * Fetches this gateway's certificate, keys and broker address from the provisioning service over
 * HTTP and stores them on disk. An exchange is a chain: the status query may be answered with a
 * cvmUrl, a POST to that URL can bring the credentials, and once they are saved a PUT confirms
 * them. Each reply is collected in replyBody, handleReply reads it and names the next step in
 * followUp, and the loop in getCertificateStatus runs that step. readUrl has to fill setProvURL
 * before the first query. The state sits in plain globals without a lock, so two exchanges must
 * not overlap.
 */
#include "publishSubscribe/provisioning.h"

#include "curl_filedownload/http_transport.h"
#include "log.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/device_config.h"
#include "publishSubscribe/file_util.h"
#include "publishSubscribe/json_readers.h"
#include "read_fryer_conf/config_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <json-c/json.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

char setProvURL[provUrlSize];
char deviceToken[128];
// Holds two things in turn: the cvmUrl on which the POST and PUT addresses are built, or the text
// of a later message reply, which overwrites that URL.
char certificateStatus[512];
char rxResponseCode[100];
char AWS_IOT_MQTT_HOST[255];

namespace {

constexpr const char* rqsKey = "RQS_ENDPOINT:\"";
// Counts the 12 characters of the name, the colon and the opening quote; it has to change together
// with rqsKey.
constexpr size_t rqsKeyLength = 14;

enum class FollowUp { None, CertificateRequest, Receipt };
// Set by the reply handler; the request it names runs after the transfer has returned.
FollowUp followUp = FollowUp::None;
// The reply body, collected piece by piece and read once the transfer has ended.
std::string replyBody;
constexpr size_t replyLimit = 65536;
// A service that keeps answering with a new cvmUrl is followed this many times per exchange.
constexpr int certificateRequestLimit = 5;

struct ReplyFile {
    const char* path;
    const char* key;
};
// The endpoint must stay the last entry: saveCertificateSet sets its endpoint flag anew for each
// staged file, so an entry after it would turn the flag back to false.
constexpr ReplyFile replyFiles[] = {
    {provpaths::privateKey, "privateKey"},     {provpaths::certificate, "unitCertificate"},
    {provpaths::rootCa, "rootCertificate"},    {provpaths::publicKey, "publicKey"},
    {provpaths::endpoint, "endPoint"},
};

// Closes the descriptor when the scope ends; a negative fd means there is nothing to close. A copy
// would close the same number twice, so it is kept as a local and not passed around.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool writeAll(int fd, std::string_view text)
{
    // write may take only part of the text, so the written part is cut off and the rest tried
    // again. An interrupted call is repeated, while a result of 0 counts as failure, since
    // repeating it could loop forever.
    while (!text.empty()) {
        ssize_t done = write(fd, text.data(), text.size());
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(done));
    }
    return true;
}

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    // For example "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

bool isJsonText(const char* text)
{
    if (text == nullptr)
        return false;
    json_object* parsed = json_tokener_parse(text);
    // json-c also returns a null pointer for the valid text null, which therefore counts as no
    // JSON here.
    if (parsed == nullptr)
        return false;
    json_object_put(parsed);
    return true;
}

http::Request makeRequest(const char* token)
{
    http::Request request;
    request.headers = {"Content-Type: application/json", std::string("token: ") + token};
    request.timeoutSeconds = 60;
    return request;
}

// Fills the request of one kind; false when there is nothing to send.
bool buildRequest(http::Request& request, int kind, int region)
{
    const char* deviceId = deviceConfigContent[slot::DeviceId];
    const char* brand = deviceConfigContent[slot::BrandId];
    switch (kind) {
    case STATUS_QUERY: {
        char base[provUrlSize] = {};
        readRQSEndpoint(base, region);
        LOG_INFO("readRQS endpoint : %s .........", http::urlForLog(base).c_str());
        LOG_INFO("get request...........");
        // The base must bring its own final slash, as cvm is appended directly. Both ids are
        // escaped so that a character such as & cannot start a new parameter.
        std::string url = std::string(base) + "cvm?unitId=" + http::escapeQueryValue(deviceId)
                          + "&brandId=" + http::escapeQueryValue(brand) + "&environment=prod";
        request.url = url.substr(0, provUrlSize - 1);
        request.method = "GET";
        break;
    }
    case CERTIFICATE_REQUEST:
        request.url = std::string(certificateStatus).substr(0, 1023);
        request.method = "POST";
        request.body = "{\"unitId\" : \"" + jsonEscape(deviceId) + "\",\"brandId\" : \"" + jsonEscape(brand) + "\"}";
        break;
    case CERTIFICATE_RECEIPT:
        // Works only while certificateStatus still holds the cvmUrl. Within the chain it does,
        // because a reply with a message ends the exchange before a receipt is requested.
        request.url = (std::string(certificateStatus) + "/" + deviceId).substr(0, 1023);
        request.method = "PUT";
        request.body = "{\"provisioningState\" : \"CERTIFICATE_RECEIVED\",\"brandId\" : \"" + jsonEscape(brand) + "\"}";
        break;
    default:
        return false;
    }
    LOG_INFO("Prov url:%s", http::urlForLog(request.url).c_str());
    return true;
}

uint16_t performOne(const char* token, int kind, int region)
{
    http::Transport* transport = http::transport();
    if (transport == nullptr) {
        LOG_INFO("couldn't init curl");
        return http::noHandle;
    }
    http::Request request = makeRequest(token);
    if (!buildRequest(request, kind, region))
        return http::noHandle;
    LOG_INFO("CURL EASY PERFORM");
    // Cleared before the transfer, so that one that fails ends the chain instead of running the
    // step of the previous reply again.
    followUp = FollowUp::None;
    replyBody.clear();
    bool abort = false;
    int result = transport->perform(request, [&abort](std::string_view piece) {
        return write_data(piece, abort) == piece.size() && !abort;
    });
    // A failed transfer may have left half a body behind; it is dropped without being read.
    if (result != 0)
        LOG_INFO("ret error code[%d]\n", result);
    else
        handleReply(replyBody);
    replyBody.clear();
    return static_cast<uint16_t>(result);
}

// A temporary file beside its target, written, synced and closed, not yet renamed.
struct StagedFile {
    std::string target;
    std::string temporary;
};

bool stageFile(const std::string& target, std::string_view text, StagedFile& staged)
{
    // The temporary name is in the target's own folder, and so on the same file system, which
    // rename needs to swap the file in one step. mkstemp writes into the pattern, hence the
    // writable copy with its own terminator.
    std::string pattern = target + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Descriptor file{mkstemp(name.data())}; // mode 0600
    if (file.fd < 0)
        return false;
    // Filled in before the writing starts, so the caller can remove the temporary file even when
    // writing fails. When mkstemp fails, the name stays empty and there is nothing to remove.
    staged = {target, name.data()};
    bool ok = writeAll(file.fd, text) && fsync(file.fd) == 0;
    // close stands first so that it runs after a failed write too, and its own result counts
    // because a write error may show only there.
    ok = close(file.fd) == 0 && ok;
    // Keeps the destructor from closing the number again, which another thread may have been given
    // by then.
    file.fd = -1;
    return ok;
}

void syncFolder(const std::string& path)
{
    // A rename lasts through a power cut only once the folder itself is synced. This is a best
    // effort: a failure here is not reported.
    Descriptor folder{open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd >= 0)
        fsync(folder.fd);
}

// The value of one credential key; false (logged) when the reply does not carry it.
bool credentialValue(const std::string& json, const char* key, std::vector<char>& value)
{
    if (!isJsonText(json.c_str())) {
        LOG_INFO("Not a parse certificate data");
        return false;
    }
    if (getJsonObjectValue(json.c_str(), key, value.data(), value.size()) != 1) {
        LOG_INFO("Not a valid object name:%s", key);
        return false;
    }
    return true;
}

// The credentials replace the old ones as one set: every file is written and synced under a
// temporary name first, and only then are they all renamed. A failure before the renames
// leaves the old set whole. True when endpoint.dat was written.
bool saveCertificateSet(const std::string& json)
{
    std::vector<StagedFile> staged;
    // As large as the biggest accepted reply plus a terminator, and used again for each key.
    std::vector<char> value(replyLimit + 1);
    bool failed = false;
    bool endpointWritten = false;
    for (const ReplyFile& file : replyFiles) {
        // A key the reply lacks is passed over, and the file already on disk for it stays as it
        // is.
        if (!credentialValue(json, file.key, value))
            continue;
        std::string target = agentPath(file.path);
        StagedFile one;
        struct stat info {};
        bool staging = stageFile(target, value.data(), one);
        if (!one.temporary.empty())
            staged.push_back(one);
        // A folder where the file belongs would refuse the rename: found out before any rename.
        if (!staging || (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
            LOG_INFO("Not able to open file:%s", target.c_str());
            failed = true;
            break;
        }
        endpointWritten = file.path == provpaths::endpoint;
    }
    if (failed) {
        for (const StagedFile& file : staged)
            unlink(file.temporary.c_str());
        return false;
    }
    bool renamed = true;
    for (const StagedFile& file : staged) {
        // A failed rename does not stop the others, so new and old files can then stand side by
        // side; the false result keeps the receipt from being sent.
        if (rename(file.temporary.c_str(), file.target.c_str()) != 0) {
            LOG_INFO("Not able to open file:%s", file.target.c_str());
            unlink(file.temporary.c_str());
            renamed = false;
        }
    }
    for (const StagedFile& file : staged)
        syncFolder(file.target);
    return renamed && endpointWritten;
}

} // namespace

void readUrl()
{
    std::string path = agentPath(provpaths::rqsConfig);
    if (!fileExists(path))
        LOG_INFO("awsConfig_RQS was not found in /opt/pellor/can_app/config/ ");
    char text[501] = {};
    FileRead(path.c_str(), text);
    // A match also proves that the text has at least 14 characters, so the start used below lies
    // inside it.
    if (std::strstr(text, rqsKey) == nullptr) {
        LOG_ERROR("/opt/pellor/can_app/config/awsConfig_RQS FILE INVALID");
        setProvURL[0] = '\0';
        return;
    }
    // The URL is read from the start of the file, right after the key's place.
    const char* start = text + rqsKeyLength;
    const char* end = std::strchr(start, '"');
    // Without a closing quote the rest of the text is taken as the URL.
    std::string url(start, end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start));
    copyValue(setProvURL, sizeof setProvURL, url.c_str());
}

void readRQSEndpoint(char* buffer, int region)
{
    // The buffer must have room for provUrlSize bytes. A region other than 2 leaves it empty.
    buffer[0] = '\0';
    if (region == 2)
        copyValue(buffer, provUrlSize, setProvURL);
}

uint16_t certificateHandler(int region)
{
    return getCertificateStatus(deviceToken, STATUS_QUERY, region);
}

uint16_t getCertificateStatus(const char* token, int kind, int region)
{
    // Only this first transfer's result is returned; those of the follow-up requests are not kept.
    uint16_t result = performOne(token, kind, region);
    int certificateRequests = 0;
    // The chain goes on only after each transfer has returned, never from inside its callback.
    while (followUp != FollowUp::None) {
        if (followUp == FollowUp::CertificateRequest) {
            // Five POSTs may run. If the fifth is answered with yet another cvmUrl, the count
            // becomes 6 and the chain stops.
            if (++certificateRequests > certificateRequestLimit) {
                LOG_ERROR("provisioning: more than %d certificate URLs in one exchange; stopped",
                          certificateRequestLimit);
                followUp = FollowUp::None;
                break;
            }
            performOne(token, CERTIFICATE_REQUEST, region);
        } else {
            performOne(deviceToken, CERTIFICATE_RECEIPT, region);
        }
    }
    return result;
}

uint16_t setCertificateStatus()
{
    return getCertificateStatus(deviceToken, CERTIFICATE_RECEIPT, 2);
}

size_t write_data(std::string_view piece, bool& abort)
{
    LOG_INFO("WRITE DATA");
    // With 65000 bytes collected, a piece of 600 would make 65600, over the limit of 65536, so
    // none of it is added. The 0 returned and the abort flag both make the caller's callback
    // answer false.
    if (piece.size() > replyPieceLimit || replyBody.size() + piece.size() > replyLimit) {
        abort = true;
        return 0;
    }
    replyBody.append(piece);
    return piece.size();
}

void handleReply(const std::string& text)
{
    std::vector<char> value(replyLimit + 1);
    LOG_INFO("GET CVMURL");
    // A cvmUrl takes precedence: neither the message nor the response code of such a reply is
    // read. The size passed is that of certificateStatus, not of the larger buffer, because the
    // value is copied there.
    if (getJsonObjectValue(text.c_str(), "cvmUrl", value.data(), sizeof certificateStatus) == 1) {
        copyValue(certificateStatus, sizeof certificateStatus, value.data());
        LOG_INFO("CVMURL RECEIVED");
        followUp = FollowUp::CertificateRequest;
        return;
    }
    int found = getJsonObjectValue(text.c_str(), "message", value.data(), sizeof certificateStatus);
    if (found == 1)
        copyValue(certificateStatus, sizeof certificateStatus, value.data());
    LOG_INFO("GET MESSAGE. ret = %d", found);
    char code[sizeof rxResponseCode] = {};
    if (getJsonObjectValue(text.c_str(), "responseCode", code, sizeof code) == 1)
        copyValue(rxResponseCode, sizeof rxResponseCode, code);
    LOG_INFO("GET RESPONSE CODE: %s", rxResponseCode);
    // A reply with a message is an answer in words and carries no credentials to save. One with
    // neither cvmUrl nor message is tried as a credential set.
    if (found == 1) {
        LOG_INFO("Recieved Buffer:%s\n", certificateStatus);
        return;
    }
    LOG_INFO("SAVE CERTIFICATES");
    // A credential that did not reach its file must not be confirmed.
    if (saveCertificateSet(text))
        followUp = FollowUp::Receipt;
}

bool writeDataToFile(const char* path, std::string_view text)
{
    StagedFile file;
    // The old file stays in place until the rename, so a failure before it costs only the
    // temporary file.
    if (!stageFile(path, text, file) || rename(file.temporary.c_str(), file.target.c_str()) != 0) {
        if (!file.temporary.empty())
            unlink(file.temporary.c_str());
        return false;
    }
    syncFolder(file.target);
    return true;
}

void readAWSEndPoint()
{
    std::string path = agentPath(provpaths::endpoint);
    FILE* file = std::fopen(path.c_str(), "r");
    // If the file cannot be opened the host from an earlier read is kept, while an empty file
    // clears it. Only the first line is used.
    if (file != nullptr) {
        char line[1024] = {};
        if (std::fgets(line, sizeof line, file) == nullptr)
            line[0] = '\0';
        std::fclose(file);
        copyValue(AWS_IOT_MQTT_HOST, sizeof AWS_IOT_MQTT_HOST, line);
    }
    LOG_INFO("End point:%s", AWS_IOT_MQTT_HOST);
}

void resetProvisioningForTests()
{
    setProvURL[0] = deviceToken[0] = certificateStatus[0] = rxResponseCode[0] = AWS_IOT_MQTT_HOST[0] = '\0';
    followUp = FollowUp::None;
    replyBody.clear();
}
