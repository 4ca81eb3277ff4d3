/*
 * Opens one TCP connection and runs one mutual TLS handshake on it to tell which side turned the
 * other down. The socket is non-blocking, so the connect, the handshake and the read after it wait
 * in poll against one shared deadline. The SSL object carries a pointer to a local flag, which
 * onNewSession sets while OpenSSL processes a session ticket. On an error, failureOutcome turns
 * the verify result and the error queue into an outcome, so the queue must start empty.
 */
#include "mqtt/tls_probe.h"

#include "unique_fd.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>

namespace mqtt {
namespace {

using Clock = std::chrono::steady_clock;

struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct AddrFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Past the deadline this is 0, never negative, because poll takes a negative timeout as a wait
// without end.
int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// False when the deadline passed first.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, remainingMs(deadline));
        // A signal restarts the wait with a freshly computed timeout, so interruptions do not push
        // the deadline back. ready also counts POLLERR and POLLHUP, which the callers find out
        // through SO_ERROR or the next OpenSSL call.
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

UniqueFd connectTcp(const std::string& host, uint16_t port, Clock::time_point deadline)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw) != 0)
        return {};
    std::unique_ptr<addrinfo, AddrFree> list(raw);
    for (addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        UniqueFd fd(socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol));
        if (!fd.valid())
            continue;
        if (connect(fd.get(), entry->ai_addr, entry->ai_addrlen) == 0)
            return fd;
        if (errno != EINPROGRESS || !waitFor(fd.get(), POLLOUT, deadline))
            continue;
        // POLLOUT only says that the connect has ended; SO_ERROR says how, with 0 for a connection
        // and, for example, ECONNREFUSED for a refusal.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            return fd;
    }
    return {};
}

bool isIpAddress(const std::string& host)
{
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The alerts by which a broker turns a client certificate down.
bool isCertificateAlert(int reason)
{
    // OpenSSL reports a received alert as reason 1000 plus the alert number: certificate_expired,
    // alert 45, arrives as 1045 and becomes 45 here. Lower reasons turn negative and reach
    // default.
    switch (reason - SSL_AD_REASON_OFFSET) {
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_ACCESS_DENIED:
    case SSL_AD_CERTIFICATE_REQUIRED:
        return true;
    default:
        return false;
    }
}

// A failed handshake or read, judged by OpenSSL's verify result and error codes. A link closed
// right after the handshake is the broker's no to our certificate; during it, it says nothing.
TlsOutcome failureOutcome(SSL* ssl, int error, bool afterHandshake)
{
    // A failed check of the broker's chain or name settles the outcome before alerts are looked
    // at. X509_V_OK is also the value when no certificate arrived, so it does not prove that the
    // broker was checked.
    if (SSL_get_verify_result(ssl) != X509_V_OK)
        return TlsOutcome::BrokerRefused;
    bool closed = error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL;
    TlsOutcome outcome = closed && afterHandshake ? TlsOutcome::DeviceRefused : TlsOutcome::HandshakeBroken;
    while (unsigned long code = ERR_get_error()) {
        if (ERR_GET_LIB(code) == ERR_LIB_SSL && isCertificateAlert(ERR_GET_REASON(code)))
            outcome = TlsOutcome::DeviceRefused;
    }
    return outcome;
}

// TLS 1.3 servers send session tickets only once they accepted the client's certificate.
int onNewSession(SSL* ssl, SSL_SESSION*)
{
    if (auto* accepted = static_cast<bool*>(SSL_get_app_data(ssl)))
        *accepted = true;
    return 0; // the session is not kept
}

std::unique_ptr<SSL_CTX, CtxFree> makeContext(const ConnectParams& params)
{
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    // The certificate goes in before the key, so that OpenSSL compares a key of the same type with
    // it and fails on a mismatch.
    if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), params.rootCaPath.c_str(), nullptr) != 1
        || SSL_CTX_use_certificate_file(ctx.get(), params.certificatePath.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_use_PrivateKey_file(ctx.get(), params.privateKeyPath.c_str(), SSL_FILETYPE_PEM) != 1)
        return nullptr;
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // onNewSession is called only while client caching is on; the second flag keeps the sessions
    // out of the context's own cache.
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx.get(), onNewSession);
    return ctx;
}

} // namespace

TlsOutcome probeTls(const ConnectParams& params, uint32_t timeoutMs)
{
    // Errors left on this thread by earlier calls would otherwise be read as if they came from
    // this probe.
    ERR_clear_error();
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    UniqueFd fd = connectTcp(params.host, params.port, deadline);
    if (!fd.valid())
        return TlsOutcome::NoConnection;
    std::unique_ptr<SSL_CTX, CtxFree> ctx = makeContext(params);
    if (!ctx)
        return TlsOutcome::DeviceRefused; // files the broker could never accept
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    bool accepted = false;
    if (!ssl || SSL_set_fd(ssl.get(), fd.get()) != 1)
        return TlsOutcome::HandshakeBroken;
    SSL_set_app_data(ssl.get(), &accepted);
    bool ip = isIpAddress(params.host);
    if (!ip)
        SSL_set_tlsext_host_name(ssl.get(), params.host.c_str());
    if (params.verifyServerName) {
        X509_VERIFY_PARAM* verify = SSL_get0_param(ssl.get());
        if (ip)
            X509_VERIFY_PARAM_set1_ip_asc(verify, params.host.c_str());
        else
            SSL_set1_host(ssl.get(), params.host.c_str());
    }
    for (;;) {
        int result = SSL_connect(ssl.get());
        if (result == 1)
            break;
        int error = SSL_get_error(ssl.get(), result);
        short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events == 0)
            return failureOutcome(ssl.get(), error, false);
        if (!waitFor(fd.get(), events, deadline))
            return TlsOutcome::HandshakeTimedOut;
    }
    // Up to TLS 1.2 the server checks the client certificate before it finishes the handshake, so
    // a completed handshake already is its yes.
    if (SSL_version(ssl.get()) < TLS1_3_VERSION)
        return TlsOutcome::Accepted;
    // With TLS 1.3 the broker judges our certificate after the handshake: a ticket says yes,
    // an alert or a closed link says no.
    for (;;) {
        char byte = 0;
        int result = SSL_read(ssl.get(), &byte, 1);
        // A ticket carries no application data: SSL_read handles it, onNewSession sets accepted,
        // and the call still returns no byte. The flag therefore has to be tested before the error
        // is.
        if (result > 0 || accepted)
            return TlsOutcome::Accepted;
        int error = SSL_get_error(ssl.get(), result);
        if (error != SSL_ERROR_WANT_READ)
            return failureOutcome(ssl.get(), error, true);
        if (!waitFor(fd.get(), POLLIN, deadline))
            return TlsOutcome::Accepted;
    }
}

} // namespace mqtt
