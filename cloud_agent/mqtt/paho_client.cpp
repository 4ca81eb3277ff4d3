#include "mqtt/paho_client.h"

#include "mqtt/paho_codes.h"
#include "mqtt/tls_credentials.h"
#include "mqtt/tls_probe.h"
#include "mqtt/topic_match.h"

#include <MQTTClient.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace mqtt {
namespace {

using Clock = std::chrono::steady_clock;

// The usage-metrics user name of the device SDK the cloud side knows; no password.
constexpr const char* sdkUserName = "?SDK=C&Version=3.0.1";
// Paho waits at least this long for a SUBACK.
constexpr uint32_t pahoMinimumCommandTimeoutMs = 5000;
// The rounds of reading while a publish waits for its PUBACK: short at first, so the publish
// returns within a few milliseconds of the acknowledgement, longer while it is slow to come.
constexpr unsigned long firstAckRoundMs = 1;
constexpr unsigned long longestAckRoundMs = 16;

// OpenSSL's error texts are not read: the failure is judged by probeTls. Without a callback
// Paho would print them to standard error.
int ignoreSslError(const char*, size_t, void*)
{
    return 0;
}

void preparePaho()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Paho 1.3 takes https_proxy/http_proxy when no proxy is given, and an empty one breaks
        // the connect; the broker is always reached directly.
        unsetenv("https_proxy");
        unsetenv("http_proxy");
    });
}

long long elapsedMs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct HandleDestroyer {
    void operator()(void* handle) const
    {
        MQTTClient client = handle;
        MQTTClient_destroy(&client);
    }
};
using Handle = std::unique_ptr<void, HandleDestroyer>;

struct Subscription {
    std::string filter;
    MessageHandler handler;
};

struct Received {
    std::string topic;
    std::string payload; // std::string keeps it NUL-terminated for handlers that want C text
};

class PahoClient final : public Client {
public:
    PahoClient() { preparePaho(); }
    ~PahoClient() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closeLocked();
    }
    PahoClient(const PahoClient&) = delete;
    PahoClient& operator=(const PahoClient&) = delete;

    int init(const ConnectParams& params) override;
    int connect(const ConnectParams& params) override;
    int subscribe(const std::string& topicFilter, Qos qos, MessageHandler handler) override;
    int publish(const std::string& topic, std::string_view payload, Qos qos, bool retained) override;
    int yield(uint32_t timeoutMs) override;
    int disconnect() override;

private:
    bool connectedLocked() const { return handle_ && MQTTClient_isConnected(handle_.get()); }
    void closeLocked();
    int receiveLocked(uint32_t budgetMs, std::vector<Received>& received);
    int receiveOneLocked(unsigned long timeoutMs, std::vector<Received>& received);
    bool deliveryPendingLocked(MQTTClient_deliveryToken token) const;
    int waitForAcknowledgementLocked(MQTTClient_deliveryToken token);

    std::mutex mutex_; // around every Paho call: the agent's threads share the one client
    Handle handle_;
    uint32_t commandTimeoutMs_ = 20000;
    std::vector<Subscription> subscriptions_;
    std::vector<Received> receivedEarly_; // read while a publish waited; handed out by yield
};

void PahoClient::closeLocked()
{
    if (connectedLocked())
        MQTTClient_disconnect(handle_.get(), 0);
    handle_.reset();
    receivedEarly_.clear();
}

int PahoClient::init(const ConnectParams&)
{
    std::lock_guard<std::mutex> lock(mutex_);
    closeLocked();
    subscriptions_.clear();
    return SUCCESS;
}

int PahoClient::connect(const ConnectParams& params)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (connectedLocked())
        return NETWORK_ALREADY_CONNECTED_ERROR;
    closeLocked();
    subscriptions_.clear(); // a clean session starts without subscriptions
    if (params.host.empty())
        return NULL_VALUE_ERROR;
    // The files are loaded anew at every connect; unusable ones are a credential failure.
    if (!tlsCredentialsUsable(params.rootCaPath, params.certificatePath, params.privateKeyPath))
        return NETWORK_SSL_READ_ERROR;

    std::string uri = "ssl://" + params.host + ":" + std::to_string(params.port);
    MQTTClient raw = nullptr;
    if (MQTTClient_create(&raw, uri.c_str(), params.clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
        MQTTCLIENT_SUCCESS)
        return FAILURE;
    Handle handle(raw);
    MQTTClient_setCommandTimeout(raw, std::max(params.commandTimeoutMs, pahoMinimumCommandTimeoutMs));

    MQTTClient_SSLOptions ssl = MQTTClient_SSLOptions_initializer;
    ssl.trustStore = params.rootCaPath.c_str();
    ssl.keyStore = params.certificatePath.c_str();
    ssl.privateKey = params.privateKeyPath.c_str();
    ssl.enableServerCertAuth = 1;
    ssl.verify = params.verifyServerName ? 1 : 0; // host name against the certificate; Paho's default is off
    ssl.disableDefaultTrustStore = 1;             // the root CA file only
    ssl.ssl_error_cb = ignoreSslError;

    MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    options.keepAliveInterval = params.keepAliveSeconds;
    options.cleansession = params.cleanSession ? 1 : 0;
    options.reliable = 0;
    options.will = nullptr;
    options.username = sdkUserName;
    options.password = nullptr;
    options.retryInterval = 0;
    options.ssl = &ssl;
    // One time-out covers Paho's whole connect: the TLS handshake and then the CONNACK.
    uint32_t connectTimeoutMs = params.tlsHandshakeTimeoutMs + params.commandTimeoutMs;
    options.connectTimeout = static_cast<int>(std::max<uint32_t>(1, (connectTimeoutMs + 999) / 1000));

    Clock::time_point start = Clock::now();
    int rc = MQTTClient_connect(raw, &options);
    bool timedOut = elapsedMs(start) >= options.connectTimeout * 1000LL - 100;
    // Paho gives -1 for every failure before a CONNACK; our own handshake tells who refused whom.
    TlsOutcome tls = rc < 0 ? probeTls(params, params.tlsHandshakeTimeoutMs) : TlsOutcome::Accepted;
    int result = connectResult(rc, tls, timedOut);
    if (result == SUCCESS) {
        handle_ = std::move(handle);
        commandTimeoutMs_ = params.commandTimeoutMs;
    }
    return result;
}

int PahoClient::subscribe(const std::string& topicFilter, Qos qos, MessageHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connectedLocked())
        return NETWORK_DISCONNECTED_ERROR;
    if (subscriptions_.size() >= maxSubscriptions)
        return MQTT_MAX_SUBSCRIPTIONS_REACHED_ERROR;
    char* filters[] = {const_cast<char*>(topicFilter.c_str())};
    int granted = static_cast<int>(qos); // the broker's answer replaces it
    Clock::time_point start = Clock::now();
    int rc = MQTTClient_subscribeMany(handle_.get(), 1, filters, &granted);
    bool timedOut = elapsedMs(start) >= std::max(commandTimeoutMs_, pahoMinimumCommandTimeoutMs);
    int result = subscribeResult(rc, granted, timedOut, connectedLocked());
    if (result == SUCCESS)
        subscriptions_.push_back({topicFilter, std::move(handler)});
    return result;
}

int PahoClient::publish(const std::string& topic, std::string_view payload, Qos qos, bool retained)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connectedLocked())
        return NETWORK_DISCONNECTED_ERROR;
    int level = static_cast<int>(qos);
    if (outgoingTooLong(topic, payload, level))
        return MQTT_TX_BUFFER_TOO_SHORT_ERROR;
    MQTTClient_message message = MQTTClient_message_initializer;
    message.payload = const_cast<char*>(payload.empty() ? "" : payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = level;
    message.retained = retained ? 1 : 0;
    MQTTClient_deliveryToken token = 0;
    int rc = MQTTClient_publishMessage(handle_.get(), topic.c_str(), &message, &token);
    if (rc != MQTTCLIENT_SUCCESS || level == 0)
        return publishResult(rc);
    return completionResult(waitForAcknowledgementLocked(token));
}

// Paho's own wait (MQTTClient_waitForCompletion) reads in rounds of 100 ms and looks at the
// token only between them, so a publish returned up to 100 ms after its PUBACK had been read.
// Here the rounds are a few milliseconds: the publish returns as soon as the acknowledgement is
// read, within the command time-out. A message that arrives meanwhile waits for the next yield.
int PahoClient::waitForAcknowledgementLocked(MQTTClient_deliveryToken token)
{
    Clock::time_point start = Clock::now();
    unsigned long round = firstAckRoundMs;
    for (;;) {
        if (!deliveryPendingLocked(token))
            return MQTTCLIENT_SUCCESS;
        if (!connectedLocked())
            return MQTTCLIENT_DISCONNECTED;
        long long left = static_cast<long long>(commandTimeoutMs_) - elapsedMs(start);
        if (left <= 0)
            return MQTTCLIENT_FAILURE;
        int rc = receiveOneLocked(std::min<unsigned long>(round, static_cast<unsigned long>(left)), receivedEarly_);
        if (rc != SUCCESS)
            return connectedLocked() ? MQTTCLIENT_FAILURE : MQTTCLIENT_DISCONNECTED;
        round = std::min(round * 2, longestAckRoundMs);
    }
}

bool PahoClient::deliveryPendingLocked(MQTTClient_deliveryToken token) const
{
    MQTTClient_deliveryToken* tokens = nullptr;
    if (MQTTClient_getPendingDeliveryTokens(handle_.get(), &tokens) != MQTTCLIENT_SUCCESS)
        return false;
    bool pending = false;
    for (MQTTClient_deliveryToken* t = tokens; t != nullptr && *t != -1; ++t)
        pending = pending || *t == token;
    if (tokens != nullptr)
        MQTTClient_free(tokens);
    return pending;
}

// One MQTTClient_receive of at most timeoutMs; a message it gives is added to `received`.
int PahoClient::receiveOneLocked(unsigned long timeoutMs, std::vector<Received>& received)
{
    char* topic = nullptr;
    int topicLength = 0;
    MQTTClient_message* message = nullptr;
    int rc = MQTTClient_receive(handle_.get(), &topic, &topicLength, &message, timeoutMs);
    if (message != nullptr && topic != nullptr) {
        // Paho gives the length only for topics with an embedded NUL.
        std::string_view name(topic, topicLength > 0 ? static_cast<size_t>(topicLength) : std::strlen(topic));
        std::string_view body(static_cast<const char*>(message->payload),
                              message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0);
        if (!incomingTooLong(name, body, message->qos))
            received.push_back({std::string(name), std::string(body)});
    }
    if (message != nullptr)
        MQTTClient_freeMessage(&message);
    if (topic != nullptr)
        MQTTClient_free(topic);
    if (rc != MQTTCLIENT_SUCCESS && rc != MQTTCLIENT_TOPICNAME_TRUNCATED)
        return connectedLocked() ? FAILURE : NETWORK_DISCONNECTED_ERROR;
    return SUCCESS;
}

int PahoClient::receiveLocked(uint32_t budgetMs, std::vector<Received>& received)
{
    Clock::time_point start = Clock::now();
    for (long long left = budgetMs; left > 0; left = budgetMs - elapsedMs(start)) {
        int rc = receiveOneLocked(static_cast<unsigned long>(left), received);
        if (rc != SUCCESS)
            return rc;
    }
    return SUCCESS;
}

int PahoClient::yield(uint32_t timeoutMs)
{
    std::vector<Received> received;
    std::vector<Subscription> subscriptions;
    int result = SUCCESS;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connectedLocked())
            return NETWORK_DISCONNECTED_ERROR;
        // Messages read while a publish waited are handed out at once.
        received.swap(receivedEarly_);
        if (received.empty())
            result = receiveLocked(timeoutMs, received);
        if (!received.empty())
            subscriptions = subscriptions_;
    }
    // Handlers run outside the lock: they may publish or disconnect.
    for (const Received& message : received) {
        for (const Subscription& subscription : subscriptions) {
            if (subscription.handler && topicMatches(subscription.filter, message.topic))
                subscription.handler(message.topic, message.payload);
        }
    }
    return result;
}

int PahoClient::disconnect()
{
    std::lock_guard<std::mutex> lock(mutex_);
    receivedEarly_.clear();
    if (!connectedLocked()) {
        handle_.reset();
        return NETWORK_DISCONNECTED_ERROR;
    }
    int rc = MQTTClient_disconnect(handle_.get(), 0);
    handle_.reset();
    return rc == MQTTCLIENT_SUCCESS ? SUCCESS : FAILURE;
}

} // namespace

std::unique_ptr<Client> makePahoClient()
{
    return std::make_unique<PahoClient>();
}

} // namespace mqtt
