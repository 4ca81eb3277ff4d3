/*
 * Runs the file transfer code against a scripted transport, so no network is needed. The fixture
 * installs its FakeHttp for the whole process before each test, which is how curl_file_download
 * reaches it without being given it; the upload test calls it directly. Sinks and sources are
 * checked piece by piece against real files in the test's directory, and downloads against chosen
 * results and announced lengths. The last test checks the masking of access tokens in texts meant
 * for the log.
 */
#include "agent_test_support.h"
#include "fake_http.h"

#include "curl_filedownload/file_download.h"
#include "publishSubscribe/log_redact.h"

using namespace agenttest;

namespace {

class HttpFilesTest : public AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        http::setTransport(&http);
    }
    void TearDown() override
    {
        // The transport is a member of this fixture, so the global pointer to it must be withdrawn
        // before the fixture is destroyed.
        http::setTransport(nullptr);
        AgentTest::TearDown();
    }
    FakeHttp http;
};

TEST_F(HttpFilesTest, SinkWritesEachPieceThenAsksItsHook)
{
    std::vector<size_t> seen;
    std::string target = root + "/out.bin";
    // The old text is longer than the six new bytes, so the exact comparison below fails unless
    // opening the sink empties the file.
    writeFile(target, "old content that is longer");
    http::FileSink sink(target, [&](size_t bytes) {
        seen.push_back(bytes);
        // Each piece has three bytes, so the file must hold 3 bytes at the first call and 6 at the
        // second. Data still waiting in a buffer would fail this.
        EXPECT_EQ(std::filesystem::file_size(target), 3u * seen.size()); // the piece is in the file first
        return seen.size() < 2;
    });
    ASSERT_TRUE(sink.isOpen());
    http::BodyHandler handler = sink.handler();
    EXPECT_TRUE(handler("abc"));
    EXPECT_FALSE(handler("def")); // the hook stops the transfer
    // A stop by the hook is not a write failure: the second piece is in the file and counted, and
    // finish() still reports success.
    EXPECT_TRUE(sink.finish());
    EXPECT_EQ(readFile(target), "abcdef");
    EXPECT_EQ(sink.bytesWritten(), 6u);
    EXPECT_EQ(seen, (std::vector<size_t>{3, 3}));

    // The link points to a file that does not exist. An ordinary open for writing would follow it
    // and create that file, so both the refusal and the absence of the target are checked.
    std::filesystem::create_symlink(root + "/elsewhere", root + "/link.bin");
    EXPECT_FALSE(http::FileSink(root + "/link.bin").isOpen());
    EXPECT_FALSE(std::filesystem::exists(root + "/elsewhere"));
}

TEST_F(HttpFilesTest, SourceReadsARegularFileForAPut)
{
    std::string data(5000, 'u');
    writeFile(root + "/up.bin", data);
    size_t pieces = 0;
    http::FileSource source(root + "/up.bin", [&](size_t) { return ++pieces > 0; });
    ASSERT_TRUE(source.isOpen());
    EXPECT_EQ(source.size(), 5000);
    http::Request request;
    request.url = "https://s3.example/put";
    source.attachTo(request);
    http::Reply reply;
    http.status = 201;
    // The empty body handler is fine here because no reply is scripted, so the fake has no piece
    // to pass to it.
    EXPECT_EQ(http.perform(request, {}, reply), 0);
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(http.requests[0].method, "PUT");
    EXPECT_EQ(http.requests[0].uploadSize, 5000);
    EXPECT_EQ(http.uploaded[0], data);
    // The fake reads through a buffer of 1000 bytes, so 5000 bytes take at least five reads.
    // Shorter reads would only raise the count.
    EXPECT_GE(pieces, 5u);

    std::filesystem::create_symlink(root + "/up.bin", root + "/up.link");
    EXPECT_FALSE(http::FileSource(root + "/up.link").isOpen());
    EXPECT_FALSE(http::FileSource(root).isOpen());
}

TEST_F(HttpFilesTest, DownloadSucceedsOnlyWithAnAnnouncedLength)
{
    struct Case {
        int transferResult;
        double announced;
        int expected;
    };
    // Only the first case succeeds: the transfer returns 0 and the announced length is the 5 bytes
    // of "hello". An announced length of -1 or 0 means failure even though the body arrived, and
    // result 28 fails whatever was announced.
    const std::vector<Case> cases = {{0, FakeHttp::useBodyLength, 1}, {0, -1, 0}, {0, 0, 0}, {28, 5, 0}};
    http.reply = [](const http::Request&) { return std::vector<std::string>{"hello"}; };
    for (const Case& c : cases) {
        http.result = c.transferResult;
        http.contentLength = c.announced;
        // No case expects 99, so this start value shows that the length is written on failure too.
        double length = 99;
        EXPECT_EQ(curl_file_download("https://f.example/a?sig=S", (root + "/a").c_str(), &length), c.expected);
        EXPECT_EQ(length, c.transferResult == 0 ? (c.announced == FakeHttp::useBodyLength ? 5 : c.announced) : -1);
        // The fake passes on no piece when its result is not 0. The "hello" of the case before
        // must then be gone as well, so a failed download leaves no old content behind.
        EXPECT_EQ(readFile(root + "/a"), c.transferResult == 0 ? "hello" : "");
    }
    EXPECT_EQ(http.requests.back().timeoutSeconds, fileTransferTimeoutSeconds);

    // The target directory does not exist. The download must fail before a request is made, and
    // the message must not show the signature from the address.
    size_t before = http.requests.size();
    double length = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(curl_file_download("https://f.example/a?sig=S", (root + "/no/such/dir").c_str(), &length), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("sig=S"), std::string::npos);
    EXPECT_EQ(http.requests.size(), before);
    EXPECT_EQ(length, -1);
}

TEST_F(HttpFilesTest, AccessTokenValuesNeverReachTheLog)
{
    // The rows cover an escaped quote inside the value, JSON nested in a string with escaped
    // quotes, a number without quotes, the word used as a value and not as a key, and a value with
    // no closing quote. Text around the value, including spaces, must stay as it was.
    const std::vector<std::pair<std::string, std::string>> table = {
        {R"({"accesstoken":"abc","x":1})", R"({"accesstoken":"***","x":1})"},
        {R"({"AccessToken" : "a\"b" ,"y":"z"})", R"({"AccessToken" : "***" ,"y":"z"})"},
        {R"({"doc":"{\"accesstoken\":\"tok\"}"})", R"({"doc":"{\"accesstoken\":\"***\"}"})"},
        {R"({"accesstoken":12345})", R"({"accesstoken":***})"},
        {R"({"a":"accesstoken","accesstoken":"t2"})", R"({"a":"accesstoken","accesstoken":"***"})"},
        {"no token here", "no token here"},
        {R"({"accesstoken":"unterminated)", R"({"accesstoken":"***)"},
    };
    for (const auto& [text, logged] : table)
        EXPECT_EQ(withoutAccessToken(text), logged) << text;
}

} // namespace
