/*
 * Loads the three PEM files a TLS client needs and reports whether they can be used together. Each
 * reader goes through openFile and hands its result to a unique_ptr, so the opened file,
 * certificate and key are released on every path. A path that is empty or cannot be opened becomes
 * a null pointer, which the final check treats as not usable.
 */
#include "mqtt/tls_credentials.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace mqtt {
namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using File = std::unique_ptr<FILE, FileCloser>;
using Cert = std::unique_ptr<X509, CertFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

File openFile(const std::string& path)
{
    return File(path.empty() ? nullptr : std::fopen(path.c_str(), "re"));
}

Cert readCertificate(const std::string& path)
{
    File file = openFile(path);
    return Cert(file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key readPrivateKey(const std::string& path)
{
    File file = openFile(path);
    // No pass phrase callback: an encrypted key cannot be used unattended.
    return Key(file ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, const_cast<char*>("")) : nullptr);
}

} // namespace

bool tlsCredentialsUsable(const std::string& rootCaPath, const std::string& certificatePath,
                          const std::string& privateKeyPath)
{
    Cert rootCa = readCertificate(rootCaPath);
    Cert certificate = readCertificate(certificatePath);
    Key key = readPrivateKey(privateKeyPath);
    // The && chain stops at the first null, so the key comparison runs only with both objects
    // loaded. Validity dates and the chain to the root CA are not examined here.
    bool usable = rootCa && certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1;
    ERR_clear_error(); // leave nothing behind for Paho's error reports
    return usable;
}

} // namespace mqtt
