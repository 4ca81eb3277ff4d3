/*
 * Feeds the network code invented command output, addresses and wireless statistics, and compares
 * the JSON reports and online decisions with exact expectations. Each fixture points the shared
 * pointer fake at its own FakeSystem and installs the three fake functions through
 * setNetProbeForTests, so a test steers the code by editing that member between calls. The report
 * code remembers earlier calls, so a test that needs a first call again has to run
 * resetNetworkReportForTests. The online check additionally goes through a fake HTTP transport,
 * whose recorded requests and sleeps show which steps were taken.
 */
#include "agent_test_support.h"
#include "fake_http.h"

#include "netw_Monitor/net_probe.h"
#include "read_fryer_conf/config_lines.h"
#include "netw_Monitor/online_check.h"
#include "networkSignal/network_report.h"
#include "publishSubscribe/modem.h"
#include "publishSubscribe/provisioning.h"

#include <atomic>
#include <json-c/json.h>
#include <map>
#include <thread>

using namespace agenttest;

namespace {

// What the fake system shows this test.
struct FakeSystem {
    std::map<std::string, std::string> outputs; // command -> output; a missing one cannot be started
    std::vector<Ipv4Entry> addresses;
    WirelessStats wireless = WirelessStats::Ok;
    unsigned level = 0;
    // Counts the threads that are inside fakeCommand now, while mostInside keeps the highest count
    // seen. Both are atomic because the test with two callers changes them from two threads.
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
};
// The fake functions take no context argument and reach the running test through this pointer, so
// it must be set for as long as they are installed.
FakeSystem* fake = nullptr;

// Answers a command by exact lookup of its whole text: 0 with the stored output, or 1 with an
// empty buffer when the map has no such command.
int fakeCommand(const char* command, char* buffer, size_t length)
{
    int now = ++fake->inside;
    fake->mostInside = std::max(fake->mostInside.load(), now);
    // Holds the caller inside for a moment, so that a second thread would be caught in here too if
    // nothing kept the two apart.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --fake->inside;
    std::memset(buffer, 0, length);
    auto found = fake->outputs.find(command);
    if (found == fake->outputs.end())
        return 1;
    copyValue(buffer, length, found->second.c_str());
    return 0;
}

// The optional is always filled, so an empty list here means a system without addresses, not a
// listing that failed.
std::optional<std::vector<Ipv4Entry>> fakeAddresses()
{
    return fake->addresses;
}

// The level is delivered whatever the status is, so a test can pair a failure with a chosen
// number. The interface name is ignored.
WirelessStats fakeWireless(const char*, unsigned& level)
{
    level = fake->level;
    return fake->wireless;
}

const char* const ethMac = "02:00:00:00:00:05";

std::string ethernetReport(const std::string& address, const std::string& dhcp, bool full, bool up = true)
{
    std::string ip = up ? address : "0.0.0.0";
    std::string mask = up ? "255.255.255.0" : "0.0.0.0";
    // Equals the fourth value of the Ipv4Entry set up below, which is the one the report prints as
    // dnsAddress.
    std::string dns = up ? "192.0.2.255" : "0.0.0.0";
    return std::string("{\"state\":{\"reported\":{") + (full ? "\"networkType\":\"2\"," : "")
           + "\"macAddress\": \"" + (up ? ethMac : "0.0.0.0") + "\",\"ipAddress\": \"" + ip
           + "\",\"subnetMask\": \"" + mask + "\",\"dnsAddress\": \"" + dns + "\",\"dhcp\": \"" + dhcp
           + "\",\"networkName\": \"NA\",\"wifiSecurityTypeRsrp\":\"NA\",\"signalLevel\": \"NA\","
             "\"signalStrengthValue\": \"NA\",\"wifiFrequencyBandRsrq\":\"NAGHz\"}}}";
}

class NetworkReportTest : public AgentTest {
protected:
    // Starts each test from a working Ethernet link: carrier 1, a MAC, an address, a dhcp line and
    // a connected cloud. A test then takes away just the part it is about.
    void SetUp() override
    {
        AgentTest::SetUp();
        resetNetworkReportForTests();
        fake = &system;
        setNetProbeForTests(NetProbe{fakeCommand, fakeAddresses, fakeWireless});
        system.outputs["cat /sys/class/net/eth0/carrier"] = "1\n";
        system.outputs["cat /sys/class/net/eth0/address"] = std::string(ethMac) + "\n";
        system.addresses = {{"eth0", "192.0.2.7", "255.255.255.0", "192.0.2.255"}};
        writeFile(path(netpaths::interfaces), "auto lo\niface eth0 inet dhcp\n");
        connectionStatus = AWS_CONNECTED;
    }
    void TearDown() override
    {
        // The fake functions are uninstalled before the pointer is cleared, since they would
        // dereference null if they were called in between.
        setNetProbeForTests(NetProbe{});
        fake = nullptr;
        AgentTest::TearDown();
    }

    // (result, text) of one call.
    std::pair<int, std::string> report(const char* mode)
    {
        // Zeroed, so a call that writes nothing gives an empty string instead of leftover bytes.
        char buffer[networkReportSize] = {};
        int result = getNetwork(buffer, mode);
        return {result, buffer};
    }

    // Takes the raw level, which is the dBm value plus 256: -60 dBm is passed as 196. The address
    // list is replaced, not extended, so eth0 has no address afterwards.
    void wifiUp(unsigned level)
    {
        system.outputs["cat /sys/class/net/wlan0/operstate"] = "up\n";
        system.outputs["cat /sys/class/net/wlan0/address"] = "02:00:00:00:00:0a\n";
        // The key must match the shell text of the code under test to the character, or the
        // command counts as one that cannot be started. The output is the bare number; GHz is
        // added by the report.
        system.outputs["/sbin/iwconfig wlan0 | grep Frequency | awk '{print $2}' | tr -d 'Frequency=:'"] = "2.437\n";
        system.addresses = {{"wlan0", "192.0.2.9", "255.255.255.0", "192.0.2.255"}};
        system.level = level;
    }

    FakeSystem system;
};

TEST_F(NetworkReportTest, EthernetFullFormFirstThenShortFormEveryTwentiethConnectedCall)
{
    EXPECT_EQ(report("ETHERNET"), std::make_pair(1, ethernetReport("192.0.2.7", "yes", true)));
    // Calls 2 to 20 stay silent, so the next report comes with call 21, twenty calls after the
    // first one. It is the short form, without networkType.
    for (int call = 2; call <= 20; ++call)
        EXPECT_EQ(report("ETHERNET").first, 0) << call;
    EXPECT_EQ(report("ETHERNET"), std::make_pair(1, ethernetReport("192.0.2.7", "yes", false)));
    EXPECT_EQ(report("ETHERNET").first, 0);
}

// A missing carrier, address or cloud connection is enough to zero the address fields, and then
// the silent calls are dropped: every call returns 1. The full form still appears just once, on
// the first call.
TEST_F(NetworkReportTest, EthernetWithoutLinkOrAddressOrCloudReportsEveryCall)
{
    system.outputs["cat /sys/class/net/eth0/carrier"] = "0\n";
    EXPECT_EQ(report("ETHERNET"), std::make_pair(1, ethernetReport("", "yes", true, false)));
    EXPECT_EQ(report("ETHERNET"), std::make_pair(1, ethernetReport("", "yes", false, false)));
    system.outputs["cat /sys/class/net/eth0/carrier"] = "1\n";
    system.addresses.clear();
    EXPECT_EQ(report("ETHERNET"), std::make_pair(1, ethernetReport("", "yes", false, false)));
    // Link and address are back, so the lost cloud connection alone has to cause the zeros in the
    // next report.
    system.addresses = {{"eth0", "192.0.2.7", "255.255.255.0", "192.0.2.255"}};
    connectionStatus = AWS_DISCONNECTED;
    EXPECT_EQ(report("ETHERNET"), std::make_pair(1, ethernetReport("", "yes", false, false)));
    system.outputs.erase("cat /sys/class/net/eth0/carrier"); // cannot be started
    EXPECT_EQ(report("ETHERNET"), std::make_pair(1, ethernetReport("", "yes", false, false)));
}

TEST_F(NetworkReportTest, InterfaceConfigurationGivesDhcp)
{
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"iface eth0 inet dhcp\n", "yes"}, {"iface eth0 inet static\n  address 1.2.3.4\n", "no"},
        {"iface eth0 inet manual\n", "NA"}, {"iface wlan0 inet dhcp\n", "NA"}};
    for (const auto& [text, dhcp] : cases) {
        // Makes the next call a first call again; otherwise it would be one of the silent ones and
        // not give the full form expected here.
        resetNetworkReportForTests();
        writeFile(path(netpaths::interfaces), text);
        EXPECT_EQ(report("ETHERNET").second, ethernetReport("192.0.2.7", dhcp, true)) << text;
    }
    resetNetworkReportForTests();
    // A file that does not exist gives NA, the same as a method other than dhcp or static, or an
    // entry for another interface.
    std::filesystem::remove(path(netpaths::interfaces));
    EXPECT_EQ(report("ETHERNET").second, ethernetReport("192.0.2.7", "NA", true));
}

// The mode has to match exactly: WI-FI with a hyphen is not WIFI. The result is 0 and the buffer
// stays empty.
TEST_F(NetworkReportTest, ModeTextNamingNoLinkReportsNothing)
{
    EXPECT_EQ(report("WI-FI"), std::make_pair(0, std::string()));
    EXPECT_EQ(report(""), std::make_pair(0, std::string()));
}

TEST_F(NetworkReportTest, WifiGradesTheFirstSampleThenTheMeanOfTwenty)
{
    writeFile(path(paths::fryerConf), "SERIAL_NUMBER=1\nSSID=Kitchen\nKEY_MGMT=wpa-psk\n");
    // The values sit on the edges of the grades: -69 is still a 4 and -70 already a 3, -100 is
    // still a 2 and -101 a 1.
    const std::vector<std::pair<int, const char*>> grades = {{-69, "4"}, {-70, "3"}, {-100, "2"}, {-101, "1"}};
    for (const auto& [dbm, level] : grades) {
        resetNetworkReportForTests();
        // Turns dBm into the raw level, for example -70 + 256 = 186. The expected dhcp is NA
        // although the interfaces file has a dhcp line, because that line belongs to eth0.
        wifiUp(static_cast<unsigned>(dbm + 256));
        std::string expected = std::string("{\"state\":{\"reported\":{\"networkType\":\"1\",\"macAddress\": "
                                           "\"02:00:00:00:00:0a\",\"ipAddress\": \"192.0.2.9\",\"subnetMask\": "
                                           "\"255.255.255.0\",\"dnsAddress\": \"192.0.2.255\",\"dhcp\": \"NA\","
                                           "\"networkName\": \"Kitchen\",\"wifiSecurityTypeRsrp\":\"wpa-psk\","
                                           "\"signalLevel\": \"")
                               + level + "\",\"signalStrengthValue\": \"" + std::to_string(dbm)
                               + " dBm\",\"wifiFrequencyBandRsrq\":\"2.437GHz\"}}}";
        EXPECT_EQ(report("WIFI"), std::make_pair(1, expected)) << dbm;
    }
    // 19 samples of -60 and one of -79: a mean of -60.95 truncates to -60
    resetNetworkReportForTests();
    // This first sample is published alone and must not enter the following mean. If -90 were
    // counted as well, the 21 samples would average about -62 and the expected -60 would not
    // appear.
    wifiUp(256 - 90);
    ASSERT_EQ(report("WIFI").first, 1);
    system.level = 256 - 60;
    for (int call = 0; call < 19; ++call)
        EXPECT_EQ(report("WIFI").first, 0);
    // The twentieth sample completes the mean: (19 * 60 + 79) / 20 = 60.95. Rounding would print
    // -61, so the expected text also fixes the truncation.
    system.level = 256 - 79;
    std::string graded = report("WIFI").second;
    EXPECT_NE(graded.find("\"signalLevel\": \"4\",\"signalStrengthValue\": \"-60 dBm\""), std::string::npos)
        << graded;
}

TEST_F(NetworkReportTest, WifiNamesAreJsonEscapedOtherBytesKept)
{
    writeFile(path(paths::fryerConf), "SSID=Joe's \"Fry\" \\Bar\t\xC3\xA9\nKEY_MGMT=wpa-\"psk\"\n");
    wifiUp(256 - 60);
    auto [result, text] = report("WIFI");
    ASSERT_EQ(result, 1);
    EXPECT_NE(text.find("\"networkName\": \"Joe's \\\"Fry\\\" \\\\Bar\\u0009\xC3\xA9\","), std::string::npos) << text;
    EXPECT_NE(text.find("\"wifiSecurityTypeRsrp\":\"wpa-\\\"psk\\\"\""), std::string::npos) << text;
    // A real parser confirms that the whole text is valid JSON, which the two searches above
    // cannot show. The parsed object is owned here and has to be released with json_object_put.
    json_object* parsed = json_tokener_parse(text.c_str());
    ASSERT_NE(parsed, nullptr) << text;
    json_object_put(parsed);
}

// When the statistics request fails, the text is still written to the buffer, but the result 0
// tells the caller not to publish it. The strength then reads 0 dBm, which grades as 4 because it
// lies above -69.
TEST_F(NetworkReportTest, FailedWifiStatisticsAreRememberedButNotPublished)
{
    wifiUp(0);
    system.wireless = WirelessStats::RequestFailed;
    auto [result, text] = report("WIFI");
    EXPECT_EQ(result, 0);
    EXPECT_NE(text.find("\"signalLevel\": \"4\",\"signalStrengthValue\": \"0 dBm\""), std::string::npos) << text;
}

TEST_F(NetworkReportTest, CellularSignalFromTheCsqAnswer)
{
    std::strcpy(provider, "Operator");
    // The first number n of a CSQ answer stands for -113 + 2n dBm up to 31, so 17 is -79 dBm. 99
    // means unknown, which is why it gets the lowest level instead of the highest. An answer cut
    // off before OK is still read, and one without a number counts as 0.
    const std::vector<std::tuple<const char*, int, const char*>> cases = {
        {"AT+CSQ\t\t\t+CSQ: 17,99\t\tOK\t", 17, "4"}, {"AT+CSQ\t\t\t+CSQ: 99,99\t\tOK\t", 99, "1"},
        {"AT+CSQ\t\t\t+CSQ: 31,99\t\tOK\t", 31, "5"}, {"AT+CSQ\t\t\t+CSQ: 5,99\t\tOK\t", 5, "2"},
        {"AT+CSQ\t\t\t+CSQ: 14,99", 14, "3"}, {"ERROR", 0, "2"}, {"", 0, "2"}};
    for (const auto& [reply, number, level] : cases) {
        EXPECT_EQ(csqNumber(reply), number) << reply;
        EXPECT_STREQ(cellularLevel(number), level) << number;
    }
    // Without a modem the AT channel answers nothing: number 0, -113 dBm, level "2", every call.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(report("CELLULAR"),
                  std::make_pair(1, std::string("{\"state\":{\"reported\":{\"networkType\":\"3\",\"macAddress\": "
                                                "\"NA\",\"ipAddress\": \"0.0.0.0\",\"subnetMask\": \"0.0.0.0\","
                                                "\"dnsAddress\": \"0.0.0.0\",\"dhcp\": \"\","
                                                "\"wifiSecurityTypeRsrp\":\"\",\"signalLevel\": \"\","
                                                "\"signalStrengthValue\": \"2\",\"wifiFrequencyBandRsrq\":\"GHz\","
                                                "\"networkProvider\":\"Operator\",\"simCardNumber\":\"\","
                                                "\"imeiNumber\":\"\",\"imeiSVNumber\":\"\"}}}")));
    }
}

// Both threads go through getNetwork with buffers of their own, so the only meeting point is the
// code under test. A highest count of 1 after 100 calls means that no two commands overlapped.
TEST_F(NetworkReportTest, TwoCallersNeverRunItAtOnce)
{
    auto caller = [this] {
        for (int call = 0; call < 50; ++call)
            report("ETHERNET");
    };
    std::thread first(caller);
    std::thread second(caller);
    first.join();
    second.join();
    EXPECT_EQ(system.mostInside.load(), 1);
}

class OnlineCheckTest : public AgentTest {
protected:
    // Unlike the report fixture, this one leaves the address list empty, so a test begins without
    // a network until it adds an entry.
    void SetUp() override
    {
        AgentTest::SetUp();
        resetProvisioningForTests();
        std::strcpy(setProvURL, "https://prov.example/");
        http::setTransport(&http);
        fake = &system;
        setNetProbeForTests(NetProbe{fakeCommand, fakeAddresses, fakeWireless});
    }
    void TearDown() override
    {
        setNetProbeForTests(NetProbe{});
        // The transport points at a member of this fixture and has to be taken out before the
        // fixture is destroyed.
        http::setTransport(nullptr);
        fake = nullptr;
        AgentTest::TearDown();
    }
    FakeHttp http;
    FakeSystem system;
};

TEST_F(OnlineCheckTest, OnlineOnlyWhenTheLastChunkHoldsThePhrase)
{
    std::vector<std::string> pieces;
    // Captures pieces by reference, so assigning to it below changes the next reply without
    // installing a new function.
    http.reply = [&](const http::Request&) { return pieces; };
    pieces = {"You are online!"};
    EXPECT_EQ(internetMonitoring(2), 1);
    EXPECT_EQ(http.requests.back().url, "https://prov.example/status");
    EXPECT_EQ(http.requests.back().headers, std::vector<std::string>{"Content-Type: application/json"});
    // The phrase did arrive, but in a piece that was not the last one, and only the last piece
    // counts.
    pieces = {"You are online!", " and more"};
    EXPECT_EQ(internetMonitoring(2), 0);
    pieces = {std::string(8192, 'x')};
    EXPECT_EQ(internetMonitoring(2), 0);
    pieces = {"You are online!"};
    // The right phrase is not enough when the transfer itself ends with an error.
    http.result = 28;
    EXPECT_EQ(internetMonitoring(2), 0);
}

TEST_F(OnlineCheckTest, PreCheckNeedsAnAddressAndLinksTheResolverOnlyWhenItsFileExists)
{
    http.reply = [](const http::Request&) { return std::vector<std::string>{"You are online!"}; };
    // Without an address the check waits five times for 5000 ms, then gives up without sending any
    // request.
    EXPECT_EQ(preCheckBeforeConnect(2), 0);
    EXPECT_EQ(recorder().sleepsMs, std::vector<long>(5, 5000));
    EXPECT_TRUE(http.requests.empty());

    writeFile(path(netpaths::resolvConf), "nameserver 192.0.2.53\n");
    system.addresses = {{"eth0", "192.0.2.7", "255.255.255.0", "192.0.2.255"}};
    EXPECT_EQ(preCheckBeforeConnect(2), 1);
    // Neither of the two candidate resolver files exists yet, so the present file must stay a
    // regular file with its content; a link to a missing target would leave the system without
    // name resolution.
    EXPECT_FALSE(std::filesystem::is_symlink(path(netpaths::resolvConf)));
    EXPECT_EQ(readFile(path(netpaths::resolvConf)), "nameserver 192.0.2.53\n");

    writeFile(path(netpaths::networkManagerResolvConf), "nameserver 127.0.0.1\n");
    writeFile(path(netpaths::pppResolvConf), "nameserver 127.0.0.2\n");
    EXPECT_EQ(preCheckBeforeConnect(2), 1);
    EXPECT_EQ(std::filesystem::read_symlink(path(netpaths::resolvConf)), path(netpaths::networkManagerResolvConf));
    // With both candidates present, an address on ppp0 decides for the ppp file, even though eth0
    // still has its address.
    system.addresses.push_back({"ppp0", "198.51.100.1", "255.255.255.255", ""});
    EXPECT_EQ(preCheckBeforeConnect(2), 1);
    EXPECT_EQ(std::filesystem::read_symlink(path(netpaths::resolvConf)), path(netpaths::pppResolvConf));

    // Earlier calls in this test have already recorded sleeps, which would spoil the exact
    // comparison below.
    recorder().sleepsMs.clear();
    http.reply = [](const http::Request&) { return std::vector<std::string>{"offline"}; };
    EXPECT_EQ(preCheckBeforeConnect(2), 0);
    // An address without a positive online answer also gets five rounds, each recorded as 1000 ms
    // and then 5000 ms, before the result is 0.
    EXPECT_EQ(recorder().sleepsMs, (std::vector<long>{1000, 5000, 1000, 5000, 1000, 5000, 1000, 5000, 1000, 5000}));
}

} // namespace
