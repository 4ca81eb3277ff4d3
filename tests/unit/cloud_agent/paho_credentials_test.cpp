/*
 * Writes real keys and certificates into a temporary folder and checks which combinations
 * tlsCredentialsUsable accepts. The keys are generated anew for each test, so no key material is
 * stored with the tests. One complete set must pass, and each further set spoils a single file to
 * show that this alone is enough for a refusal.
 */
#include "mqtt/tls_credentials.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
// unique_ptr does not call its deleter for null, so a failed fopen never reaches fclose, which
// must not be given null.
struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key newKey()
{
    return Key(EVP_EC_gen("P-256"));
}

// Makes a certificate that is valid for an hour from now and whose issuer is its own subject.
void writeSelfSigned(const fs::path& path, EVP_PKEY* key)
{
    std::unique_ptr<X509, CertFree> cert(X509_new());
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("unit"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    // Signing comes last because the signature covers all the fields set above; a later change
    // would make it invalid.
    X509_sign(cert.get(), key, EVP_sha256());
    std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "w"));
    PEM_write_X509(file.get(), cert.get());
}

void writeKey(const fs::path& path, EVP_PKEY* key)
{
    std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "w"));
    // No cipher and no password, so the key can be read back without a prompt.
    PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
}

class PahoCredentials : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("paho_credentials_" + std::to_string(getpid()));
        fs::create_directories(dir);
        Key device = newKey();
        Key other = newKey();
        // The root belongs to the other key and did not sign cert.pem. The good set is accepted
        // all the same, so a true result speaks of readable files and a matching key, not of a
        // certificate chain.
        writeSelfSigned(dir / "rootCA.crt", other.get());
        writeSelfSigned(dir / "cert.pem", device.get());
        writeKey(dir / "privkey.pem", device.get());
        writeKey(dir / "other.pem", other.get());
        std::ofstream(dir / "garbage.pem") << "not PEM at all\n";
        std::ofstream(dir / "empty.pem");
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const char* name) const { return (dir / name).string(); }

    fs::path dir;
};

TEST_F(PahoCredentials, OnlyAReadableMatchingSetIsUsable)
{
    EXPECT_TRUE(mqtt::tlsCredentialsUsable(at("rootCA.crt"), at("cert.pem"), at("privkey.pem")));
    struct Case {
        const char* name;
        const char* rootCa;
        const char* cert;
        const char* key;
    } cases[] = {
        {"certificate missing", "rootCA.crt", "missing.pem", "privkey.pem"},
        {"key missing", "rootCA.crt", "cert.pem", "missing.pem"},
        {"root CA missing", "missing.crt", "cert.pem", "privkey.pem"},
        {"key of another certificate", "rootCA.crt", "cert.pem", "other.pem"},
        {"certificate is garbage", "rootCA.crt", "garbage.pem", "privkey.pem"},
        {"key file empty", "rootCA.crt", "cert.pem", "empty.pem"},
        {"root CA file holds a key", "privkey.pem", "cert.pem", "privkey.pem"},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(mqtt::tlsCredentialsUsable(at(c.rootCa), at(c.cert), at(c.key))) << c.name;
    // Passed directly, because at("") would yield the path of the folder instead of an empty path.
    EXPECT_FALSE(mqtt::tlsCredentialsUsable("", at("cert.pem"), at("privkey.pem")));
}

} // namespace
