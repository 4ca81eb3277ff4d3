/*
 * Runs the provisioning chain against a fake transport: a GET asks for the status, a POST to the
 * returned URL fetches keys and certificates, and a PUT confirms the receipt. Inputs are shared
 * global buffers such as deviceConfigContent, setProvURL and deviceToken, and results appear in
 * rxResponseCode, in certificateStatus and in files. The fixture resets this state before each
 * test, and a test that starts over midway resets it and sets the URL again. The last tests cover
 * the configuration files, the device token and the shortening of URLs for the log.
 */
#include "agent_test_support.h"
#include "fake_http.h"

#include "publishSubscribe/device_token.h"
#include "publishSubscribe/provisioning.h"

#include <sys/stat.h>

using namespace agenttest;

namespace {

// Ends with a slash because the query is appended directly, as in .../api/cvm?unitId=12345.
const std::string base = "https://prov.example/api/";
// The query part holds a mark that the log test searches for, so it must stay in the URL for that
// test to mean anything.
const std::string cvmUrl = "https://certs.example/unit?sig=S3CRET";
// Has no cvmUrl, so the chain ends after the status query.
const std::string statusReply = R"({"message":"ok","responseCode":"DR4004"})";

class ProvisioningTest : public AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        resetProvisioningForTests();
        http::setTransport(&http);
        std::filesystem::create_directories(path("/opt/pellor/can_app/certs"));
        std::strcpy(deviceConfigContent[slot::DeviceId], "12345");
        std::strcpy(deviceConfigContent[slot::BrandId], "BRANVIK");
        std::strcpy(setProvURL, base.c_str());
        std::strcpy(deviceToken, "TOKENTOKENTOKEN0");
    }
    void TearDown() override
    {
        // The transport is a member of this fixture, so the pointer to it must not outlive the
        // test.
        http::setTransport(nullptr);
        AgentTest::TearDown();
    }

    // Status query answered with the cvm URL, certificate request with set, receipt with receipt.
    void scriptChain(const std::string& set, const std::string& receipt = R"({"responseCode":"DR4004"})")
    {
        // Captures by value, because the function is called after scriptChain has returned and
        // references to temporary arguments would then dangle.
        http.reply = [=](const http::Request& request) -> std::vector<std::string> {
            // The code XX differs from those of the later replies, so a test can tell which reply
            // was the last to set rxResponseCode.
            if (request.method == "GET")
                return {R"({"cvmUrl":")" + cvmUrl + R"(","responseCode":"XX"})"};
            if (request.method == "POST")
                return {set};
            return {receipt};
        };
    }

    // Leaving out the endpoint keeps the JSON valid and the four credentials complete, so nothing
    // but the missing endpoint can explain a different outcome.
    std::string certificateSet(bool withEndpoint = true) const
    {
        std::string text = R"({"responseCode":"DR1000","privateKey":"KEY","unitCertificate":"CERT",)"
                           R"("rootCertificate":"ROOT","publicKey":"PUB")";
        return text + (withEndpoint ? R"(,"endPoint":"broker.example"})" : "}");
    }

    FakeHttp http;
};

TEST_F(ProvisioningTest, StatusQueryCarriesTheTokenAndLeavesTheCode)
{
    http.reply = [](const http::Request&) { return std::vector<std::string>{statusReply}; };
    EXPECT_EQ(certificateHandler(2), 0);
    ASSERT_EQ(http.requests.size(), 1u);
    const http::Request& query = http.requests[0];
    EXPECT_EQ(query.method, "GET");
    EXPECT_EQ(query.url, base + "cvm?unitId=12345&brandId=BRANVIK&environment=prod");
    EXPECT_EQ(query.headers, (std::vector<std::string>{"Content-Type: application/json", "token: TOKENTOKENTOKEN0"}));
    EXPECT_EQ(query.timeoutSeconds, 60);
    EXPECT_STREQ(rxResponseCode, "DR4004");
    EXPECT_STREQ(certificateStatus, "ok");
    // No certificate set was requested, so no file may have been written.
    EXPECT_FALSE(std::filesystem::exists(path(provpaths::endpoint)));
}

TEST_F(ProvisioningTest, ChainWritesPrivateFilesAndRunsEachRequestAfterTheLastReturned)
{
    scriptChain(certificateSet(), R"({"message":"thanks","responseCode":"DR4004"})");
    EXPECT_EQ(certificateHandler(2), 0);
    ASSERT_EQ(http.requests.size(), 3u);
    // Each request has to start after the previous one has returned, not from inside the handling
    // of its reply.
    EXPECT_FALSE(http.nested);
    EXPECT_EQ(http.requests[1].method, "POST");
    EXPECT_EQ(http.requests[1].url, cvmUrl);
    EXPECT_EQ(http.requests[1].body, R"({"unitId" : "12345","brandId" : "BRANVIK"})");
    EXPECT_EQ(http.requests[2].method, "PUT");
    EXPECT_EQ(http.requests[2].url, cvmUrl + "/12345");
    EXPECT_EQ(http.requests[2].body, R"({"provisioningState" : "CERTIFICATE_RECEIVED","brandId" : "BRANVIK"})");
    EXPECT_EQ(http.requests[2].headers[1], "token: TOKENTOKENTOKEN0");
    EXPECT_STREQ(rxResponseCode, "DR4004");
    const std::vector<std::pair<const char*, const char*>> files = {
        {provpaths::privateKey, "KEY"}, {provpaths::certificate, "CERT"}, {provpaths::rootCa, "ROOT"},
        {provpaths::publicKey, "PUB"}, {provpaths::endpoint, "broker.example"}};
    for (const auto& [file, content] : files) {
        EXPECT_EQ(readFile(path(file)), content) << file;
        struct stat info {};
        ASSERT_EQ(stat(path(file).c_str(), &info), 0);
        // Every file is readable and writable by its owner alone, including the public key and the
        // endpoint.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
    // Four of the five files belong in this folder, so the count also shows that no temporary file
    // was left there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("/opt/pellor/can_app/certs")),
                            std::filesystem::directory_iterator()), 4);
}

TEST_F(ProvisioningTest, OutsideValuesAreEscapedInTheQueryAndTheBodies)
{
    // Unescaped, the & would begin a new query parameter and the = would split it, changing what
    // the server reads.
    std::strcpy(deviceConfigContent[slot::DeviceId], "a b&c=d");
    std::strcpy(deviceConfigContent[slot::BrandId], "B\"X\\");
    scriptChain(certificateSet());
    certificateHandler(2);
    ASSERT_EQ(http.requests.size(), 3u);
    EXPECT_EQ(http.requests[0].url, base + "cvm?unitId=a%20b%26c%3Dd&brandId=B%22X%5C&environment=prod");
    // The same values need different escaping here: JSON changes just the quote and the backslash,
    // and the percent codes of the query must not appear.
    EXPECT_EQ(http.requests[1].body, R"({"unitId" : "a b&c=d","brandId" : "B\"X\\"})");
    EXPECT_EQ(http.requests[2].body, R"({"provisioningState" : "CERTIFICATE_RECEIVED","brandId" : "B\"X\\"})");
}

TEST_F(ProvisioningTest, NoReceiptWithoutEndpointOrWhenACredentialCannotBeStored)
{
    scriptChain(certificateSet(false));
    certificateHandler(2);
    // Two requests are the status query and the certificate request. The credentials are stored
    // even without an endpoint, but the receipt is not sent and the code stays that of the
    // certificate reply.
    EXPECT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(readFile(path(provpaths::certificate)), "CERT");
    EXPECT_STREQ(rxResponseCode, "DR1000");

    // Cleared so that the count below covers the second run alone.
    http.requests.clear();
    std::filesystem::remove(path(provpaths::certificate));
    std::filesystem::create_directories(path(provpaths::certificate)); // a rename onto it fails
    scriptChain(certificateSet());
    certificateHandler(2);
    EXPECT_EQ(http.requests.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(path(provpaths::endpoint))); // the set is held back whole
}

TEST_F(ProvisioningTest, RepliesInSeveralPiecesAreReadWhole)
{
    std::string set = certificateSet();
    std::string receipt = R"({"message":"thanks","responseCode":"DR4004"})";
    http.reply = [&](const http::Request& request) -> std::vector<std::string> {
        std::string whole = request.method == "GET"    ? R"({"cvmUrl":")" + cvmUrl + "\"}"
                            : request.method == "POST" ? set
                                                       : receipt;
        // The last piece takes the remainder: 100 characters are split into 33, 33 and 34, so
        // nothing is lost. The cuts fall inside names and values, which no single piece could be
        // parsed from.
        size_t third = whole.size() / 3;
        return {whole.substr(0, third), whole.substr(third, third), whole.substr(2 * third)};
    };
    EXPECT_EQ(certificateHandler(2), 0);
    ASSERT_EQ(http.requests.size(), 3u);
    EXPECT_EQ(http.requests[2].method, "PUT");
    EXPECT_EQ(readFile(path(provpaths::endpoint)), "broker.example");
    EXPECT_EQ(readFile(path(provpaths::privateKey)), "KEY");
    EXPECT_STREQ(rxResponseCode, "DR4004");

    // A transfer that fails part-way is not read at all.
    resetProvisioningForTests();
    std::strcpy(setProvURL, base.c_str());
    http.requests.clear();
    http.result = 28; // time-out after the pieces
    http.reply = [](const http::Request&) { return std::vector<std::string>{statusReply}; };
    certificateHandler(2);
    // The pieces held a complete reply with DR4004, so the empty code shows that they were thrown
    // away because of the failed transfer.
    EXPECT_STREQ(rxResponseCode, "");
}

// Old content in all five files makes a partial replacement visible, because a new file next to
// old ones would pair a key with the wrong certificate.
TEST_F(ProvisioningTest, CredentialsAreReplacedAsOneSet)
{
    const std::vector<const char*> files = {provpaths::privateKey, provpaths::certificate, provpaths::rootCa,
                                            provpaths::publicKey, provpaths::endpoint};
    for (const char* file : files)
        writeFile(path(file), std::string("old ") + file);
    // The third file cannot be written: none of the five changes, nothing is left behind.
    std::filesystem::remove(path(provpaths::rootCa));
    // A folder in the place of the file cannot be overwritten by a rename, which forces the
    // failure after other files of the set have been handled.
    std::filesystem::create_directories(path(provpaths::rootCa));
    scriptChain(certificateSet());
    certificateHandler(2);
    EXPECT_EQ(http.requests.size(), 2u); // no receipt
    for (const char* file : files) {
        // This path is now the folder made above and has no content to compare.
        if (file != provpaths::rootCa) {
            EXPECT_EQ(readFile(path(file)), std::string("old ") + file);
        }
    }
    for (const char* folder : {"/opt/pellor/can_app/certs", "/opt/pellor/can_app/config"}) {
        // A name with .pem. in its middle is the sign of a temporary file that was not cleaned up.
        for (const auto& entry : std::filesystem::directory_iterator(path(folder)))
            EXPECT_EQ(entry.path().filename().string().find(".pem."), std::string::npos) << entry.path();
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("/opt/pellor/can_app/certs")),
                            std::filesystem::directory_iterator()), 4);
}

// Every reply, also the one to a POST, names a further URL, so without a limit the chain would
// never end. Expected are one GET and five POSTs, six requests in all, and no receipt.
TEST_F(ProvisioningTest, CertificateUrlChainIsFollowedAtMostFiveTimes)
{
    http.reply = [](const http::Request&) -> std::vector<std::string> {
        return {R"({"cvmUrl":"https://certs.example/again"})"};
    };
    certificateHandler(2);
    int posts = 0;
    for (const auto& request : http.requests)
        posts += request.method == "POST";
    EXPECT_EQ(posts, 5);
    EXPECT_EQ(http.requests.size(), 6u);
}

TEST_F(ProvisioningTest, RepliesWithoutUsableContent)
{
    struct Case {
        std::vector<std::string> pieces;
        const char* code;
    };
    const std::vector<Case> cases = {
        {{R"({"responseCode":"DR2000"})"}, "DR2000"},   // taken as a set without keys: nothing written
        {{"not json at all"}, ""},
        {{std::string(8192, ' ') + statusReply}, ""},   // one piece too long: the transfer is aborted
    };
    for (const Case& c : cases) {
        // Without the reset, a code left by the previous case could pass for the result of this
        // one.
        resetProvisioningForTests();
        std::strcpy(setProvURL, base.c_str());
        http.requests.clear();
        http.reply = [&](const http::Request&) { return c.pieces; };
        certificateHandler(2);
        // The message shows only the first 20 characters, since one of the pieces is longer than
        // 8192.
        EXPECT_EQ(http.requests.size(), 1u) << c.pieces[0].substr(0, 20);
        EXPECT_STREQ(rxResponseCode, c.code);
        EXPECT_FALSE(std::filesystem::exists(path(provpaths::endpoint)));
    }
    // Failures have their own return values: 23 for a reply piece of 8192 bytes, and 65535 when no
    // transport is installed.
    EXPECT_EQ([&] {
        http.reply = [](const http::Request&) { return std::vector<std::string>{std::string(8192, 'x')}; };
        return certificateHandler(2);
    }(), 23);
    http::setTransport(nullptr);
    EXPECT_EQ(certificateHandler(2), 65535);
}

TEST_F(ProvisioningTest, NeitherTokenNorReplyNorQueryReachTheLog)
{
    scriptChain(certificateSet(), R"({"message":"thanks","responseCode":"DR4004"})");
    testing::internal::CaptureStdout();
    certificateHandler(2);
    std::string log = testing::internal::GetCapturedStdout();
    // The closing quote in two of the entries ties them to the JSON values of the reply, so that
    // ordinary log words containing KEY or CERT do not count.
    for (const char* secret : {"TOKENTOKENTOKEN0", "KEY\"", "S3CRET", "unitId=12345", "CERT\""})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // The URL itself is still logged, cut before its query, so the searches above do not succeed
    // merely because nothing was printed.
    EXPECT_NE(log.find("Prov url:https://certs.example/unit\n"), std::string::npos);
}

TEST_F(ProvisioningTest, ConfigurationFiles)
{
    writeFile(path(provpaths::rqsConfig), "RQS_ENDPOINT:\"https://u.example/v1/\"\n");
    readUrl();
    EXPECT_STREQ(setProvURL, "https://u.example/v1/");
    // A file without the expected RQS_ENDPOINT name clears the URL read before instead of keeping
    // it.
    writeFile(path(provpaths::rqsConfig), "URL:\"https://u.example/v1/\"\n");
    readUrl();
    EXPECT_STREQ(setProvURL, "");

    std::strcpy(AWS_IOT_MQTT_HOST, "before");
    readAWSEndPoint(); // missing: unchanged
    EXPECT_STREQ(AWS_IOT_MQTT_HOST, "before");
    // Only the first line is taken, and its line break stays in the buffer.
    writeFile(path(provpaths::endpoint), "host.example\nsecond");
    readAWSEndPoint();
    EXPECT_STREQ(AWS_IOT_MQTT_HOST, "host.example\n");
    // A longer line is cut to 254 characters plus the terminator.
    writeFile(path(provpaths::endpoint), std::string(300, 'h'));
    readAWSEndPoint();
    EXPECT_EQ(std::strlen(AWS_IOT_MQTT_HOST), 254u);
    // An empty file clears the host, whereas a missing file left it as it was.
    writeFile(path(provpaths::endpoint), "");
    readAWSEndPoint();
    EXPECT_STREQ(AWS_IOT_MQTT_HOST, "");
}

TEST(DeviceToken, BlocksOfOneOrTwoCipherBlocksAndTheSetting)
{
    // Room for the longest token, 64 hex digits for two blocks of 16 bytes, and the terminator. A
    // serial of 5 characters gives one block and one of 17 characters gives two.
    char token[65];
    getDeviceToken("12345", token);
    EXPECT_STREQ(token, "ACB1058E15440684CA17DD8613303401");
    getDeviceToken("SERIALNUMBER12345", token);
    EXPECT_STREQ(token, "73AA3B1C7BE460E7BDBBD5A8C088D880480169612423BFB2ECEF4AC507E03EC3");
    getDeviceToken("ABCDEFGHIJ", token);
    EXPECT_EQ(std::strlen(token), 32u);
    char cut[65];
    getDeviceToken("0123456789012345678901234567890123456789", token);
    getDeviceToken("01234567890123456789012345678901", cut);
    EXPECT_STREQ(token, cut); // cut to its first 32 characters
    // Same serial with another setting: the token must change, which shows that the setting takes
    // part in the calculation.
    getDeviceToken("12345", token, DeviceTokenSetting{'#', 0, -16});
    EXPECT_STRNE(token, "ACB1058E15440684CA17DD8613303401");
}

TEST(UrlForLog, DropsQueryAndFragment)
{
    // The cut is made at the first ? or #, so a fragment is dropped with the query and also when
    // it stands alone.
    EXPECT_EQ(http::urlForLog("https://h/p?x=1#f"), "https://h/p");
    EXPECT_EQ(http::urlForLog("https://h/p#f"), "https://h/p");
    EXPECT_EQ(http::urlForLog("https://h/p"), "https://h/p");
}

} // namespace
