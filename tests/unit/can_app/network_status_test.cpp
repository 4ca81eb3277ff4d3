// The network check: grading, the level average, the change rule and the fragment text.
#include "config/fryer_config.h"
#include "events/event_sink.h"
#include "services/network_probes.h"
#include "services/network_status.h"
#include "services/wifi_signal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the fake system shows; every check reads it afresh.
struct FakeSystem {
    bool wireless = true;
    std::string mac = "00:1a:2b:03:4c:5d";
    bool linkReadable = true;
    std::string operstate = "up";
    std::string carrier = "1";
    std::string address = "10.1.2.3";
    std::string dhcp = "0";
    bool statsOk = true;
    // Must hold at least one entry whenever a sample can be taken, because the statistics probe
    // indexes up to size() - 1. SetUp puts in a single -50.
    std::vector<int> levels; // one per sample, the last repeated
    size_t samplesTaken = 0;
    int pings = 0;
    bool reachable = true;
    std::string iwconfig = "wlan0     IEEE 802.11  ESSID:\"Kitchen\"  \n"
                           "          Mode:Managed  Frequency:2.437 GHz  Access Point: 00:11:22:33:44:55\n";
} fake;

// N is deduced from the array, so snprintf cuts a long text to the field's own size and still ends
// it with a zero. It takes only real arrays, not pointers.
template <size_t N>
void put(char (&field)[N], const std::string& text)
{
    std::snprintf(field, N, "%s", text.c_str());
}

// The entries are positional, so their order has to match the members of NetworkProbes. The
// lambdas capture nothing and reach the state through the file-wide fake, which lets a test change
// the system between two checks without installing new probes.
const NetworkProbes fakeProbes = {
    [](char* name) {
        if (!fake.wireless)
            return -1;
        std::strcpy(name, "wlan0");
        return 1;
    },
    [](const char*, char* out, size_t size) { std::snprintf(out, size - 1, "%s", fake.mac.c_str()); },
    [](const char*, const char* attribute, std::string& line) {
        // The text is filled in even when linkReadable is false, so a caller has to go by the
        // return value and not by the line. Every attribute other than carrier gets the operstate
        // text.
        line = std::strcmp(attribute, "carrier") == 0 ? fake.carrier : fake.operstate;
        return fake.linkReadable;
    },
    [] { return fake.iwconfig; },
    [](const char*, NetworkStatusBlock& status) {
        // An empty address stands for an interface without one: 0 is returned and the three
        // address fields are left as the caller had them.
        if (fake.address.empty())
            return 0;
        put(status.ipAddress, fake.address);
        put(status.subnetMask, "255.255.255.0");
        put(status.broadcastAddress, "10.1.2.255");
        return 1;
    },
    [](const char*, NetworkStatusBlock& status) {
        put(status.dhcp, fake.dhcp);
        return 0;
    },
    [](const char*, int& level) {
        if (!fake.statsOk)
            return -1;
        // The index stops at the last entry. With {-50, -80}, samples 0, 1 and 2 give -50, -80 and
        // -80. A failed request returns before this point, so it uses up no level and is not
        // counted in samplesTaken.
        size_t index = std::min(fake.samplesTaken, fake.levels.size() - 1);
        level = fake.levels[index];
        ++fake.samplesTaken;
        return 0;
    },
    [] {
        // Counted before the answer is chosen, so unanswered pings count too. Tests use the number
        // to tell whether a check got as far as the ping.
        ++fake.pings;
        return fake.reachable ? 1 : 0;
    },
};

// Gives each test a fresh fake system, a fixed clock and a sink that collects the fragments in
// sent. Since a fragment goes out only on a change, the tests mostly count fragments first and
// then read single members of the newest one.
class NetworkStatusTest : public testing::Test {
protected:
    void SetUp() override
    {
        fake = FakeSystem{};
        fake.levels = {-50};
        resetNetworkStatusForTests();
        setNetworkProbes(&fakeProbes);
        // The sink keeps a pointer to this fixture, so TearDown has to take it out again before
        // the fixture is destroyed.
        setEventSinkForTests([this](const std::string& text) { sent.push_back(text); });
        // A constant time makes the timestamp predictable, which the comparison of the whole
        // fragment in the Ethernet test depends on.
        setEventClockForTests([] { return 1700000000L; });
    }
    void TearDown() override
    {
        setNetworkProbes(nullptr);
        setEventSinkForTests({});
        setEventClockForTests({});
        resetFryerConfigForTests();
        resetNetworkStatusForTests();
    }
    // Loads a configuration through the real reader from a short-lived file. The earlier
    // configuration is reset first, so a test can call this several times. The ASSERT inside ends
    // only this helper, not the test that called it.
    void configure(const char* mode, const char* keyMgmt = "wpa2-psk")
    {
        char path[] = "/tmp/netstatus_conf_XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // mkstemp has created the file and only its name is needed from here on, so the descriptor
        // is closed and the stream below opens the file by path.
        close(fd);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // readConfigFile opens the same path.
        std::ofstream(path) << "SERIAL_NUMBER=SN42\nNETWORK_MODE=" << mode << "\nKEY_MGMT=" << keyMgmt << "\n";
        resetFryerConfigForTests();
        readConfigFile(path);
        unlink(path);
    }
    // The value of a member of the last fragment.
    std::string member(const char* key) const
    {
        // Needs at least one fragment, since back() on an empty vector is undefined. That is why
        // the tests check the count with ASSERT_EQ before they call this.
        const std::string& text = sent.back();
        // The search includes the quotes and the colon, so for dhcp it looks for "dhcp":" and
        // cannot match inside a longer key. The value ends at the next quote, which means a value
        // with an escaped quote would come back cut short.
        std::string quoted = std::string("\"") + key + "\":\"";
        size_t at = text.find(quoted);
        if (at == std::string::npos)
            return "<missing>";
        at += quoted.size();
        return text.substr(at, text.find('"', at) - at);
    }
    std::vector<std::string> sent;
};

// Pins the complete Ethernet fragment once, then walks the link through a chain of changes.
// Unchanged checks must stay silent, and each step that changes the status must add exactly one
// fragment.
TEST_F(NetworkStatusTest, EthernetFragmentIsSentOncePerChange)
{
    configure("ETHERNET");
    checkNetworkStatus();
    ASSERT_EQ(sent.size(), 1u);
    // The configuration names wpa2-psk, yet over Ethernet the security member is 0 and the name,
    // signal and band members are NA.
    EXPECT_EQ(sent[0], "{\"serialNumber\":\"SN42\",\"brandId\":\"BRANVIK\",\"timestamp\":\"1700000000\",\"state\":{"
                       "\"reported\":{\"networkType\":\"2\",\"connectionStatus\":\"1\",\"macAddress\":"
                       "\"00:1a:2b:03:4c:5d\",\"ipAddress\":\"10.1.2.3\",\"subnetMask\":\"255.255.255.0\","
                       "\"dnsAddress\":\"10.1.2.255\",\"dhcp\":\"0\",\"networkName\":\"NA\",\"signalStrengthValue\":"
                       "\"NA\",\"wifiSecurityTypeRsrp\":\"0\",\"wifiFrequencyBandRsrq\":\"NA\"}}}");
    checkNetworkStatus();
    EXPECT_EQ(sent.size(), 1u);
    fake.mac = "00:1a:2b:03:4c:5e"; // not compared
    checkNetworkStatus();
    EXPECT_EQ(sent.size(), 1u);

    // Quality is never sent, but a change of it sends a fragment.
    struct Step {
        // A null ipAddress marks a step that must send nothing; otherwise it is the text expected
        // in the new fragment. The changes are plain function pointers, which works because their
        // lambdas capture nothing.
        const char* what;
        void (*change)();
        const char* ipAddress;
    } steps[] = {
        {"ping lost", [] { fake.reachable = false; }, "10.1.2.3"},
        {"ping back", [] { fake.reachable = true; }, "10.1.2.3"},
        {"peer down", [] { fake.carrier = "0"; }, "NA"},
        {"carrier unreadable", [] { fake.linkReadable = false; }, nullptr},
        {"carrier back, no address", [] { fake.linkReadable = true, fake.carrier = "1", fake.address.clear(); }, "No IP"},
        {"address back", [] { fake.address = "10.1.2.3"; }, "10.1.2.3"},
        {"dhcp on", [] { fake.dhcp = "1"; }, "10.1.2.3"},
    };
    // The steps build on each other and cannot be reordered: each starts from the fake state and
    // the last sent status that the step before left behind. For example, "ping back" is a change
    // only because "ping lost" came first.
    for (const Step& step : steps) {
        size_t before = sent.size();
        step.change();
        checkNetworkStatus();
        if (step.ipAddress == nullptr) {
            EXPECT_EQ(sent.size(), before) << step.what;
            continue;
        }
        // Exactly one more fragment is required before member() reads it; otherwise the values of
        // an older fragment would be compared.
        ASSERT_EQ(sent.size(), before + 1) << step.what;
        EXPECT_EQ(member("ipAddress"), step.ipAddress) << step.what;
        // With an address, the mask comes from the probe; without one, it carries the same word as
        // the address, NA or No IP.
        EXPECT_EQ(member("subnetMask"), member("ipAddress") == "10.1.2.3" ? "255.255.255.0" : step.ipAddress);
        EXPECT_EQ(member("dnsAddress"), member("ipAddress") == "10.1.2.3" ? "10.1.2.255" : step.ipAddress);
    }
    EXPECT_EQ(member("dhcp"), "1");
}

// Any other network mode must end the check early: no fragment is sent and no ping is made. Both
// counts cover the two modes together, because sent and fake are not reset inside the loop.
TEST_F(NetworkStatusTest, NoFragmentWithoutWifiOrEthernet)
{
    for (const char* mode : {"CELLULAR", "none"}) {
        configure(mode);
        checkNetworkStatus();
        EXPECT_TRUE(sent.empty()) << mode;
        EXPECT_EQ(fake.pings, 0);
    }
}

// The first check after a reset grades its one sample at once. After that, samples are only summed
// until there are ten, and their mean is graded, so the second fragment can come no earlier than
// check 11.
TEST_F(NetworkStatusTest, WifiGradesTheFirstSampleThenTheMeanOfTen)
{
    configure("WI-FI");
    // Eleven samples: -45 for the first check, then a group of ten with nine of -50 and one of
    // -60. The group sums to -510, which gives a mean of -51.
    fake.levels = {-45, -50, -50, -50, -50, -50, -50, -50, -50, -50, -60};
    checkNetworkStatus();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(member("signalStrengthValue"), "-45 dBm");
    EXPECT_EQ(member("networkType"), "1");
    EXPECT_EQ(member("networkName"), "Kitchen  "); // iwconfig's trailing blanks stay
    EXPECT_EQ(member("wifiFrequencyBandRsrq"), "1");
    EXPECT_EQ(member("wifiSecurityTypeRsrp"), "2");
    // The ping goes with the grading and not with every check, so the count stays at one until the
    // mean is graded.
    EXPECT_EQ(fake.pings, 1);
    for (int check = 2; check <= 10; ++check)
        checkNetworkStatus();
    EXPECT_EQ(sent.size(), 1u); // nine samples summed, nothing graded
    EXPECT_EQ(fake.pings, 1);
    checkNetworkStatus(); // nine of -50 and one of -60: -51
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(member("signalStrengthValue"), "-51 dBm");
    EXPECT_EQ(fake.pings, 2);
}

// The ten samples after the first are nine of -55 and one of -60. Their sum of -555 divided by 10
// is -55.5, which must become -55; rounding down would give -56.
TEST_F(NetworkStatusTest, WifiMeanIsTruncatedTowardZero)
{
    configure("WI-FI");
    fake.levels = {-40, -55, -55, -55, -55, -55, -55, -55, -55, -55, -60}; // sum of the ten: -555
    for (int check = 1; check <= 11; ++check)
        checkNetworkStatus();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(member("signalStrengthValue"), "-55 dBm");
}

// Losing the link has to discard the partly filled sum. If it were kept, the first sample after
// the link returns would only be added to it and no third fragment would appear.
TEST_F(NetworkStatusTest, WifiLinkDownRestartsTheAverage)
{
    configure("WI-FI");
    // Check 1 takes -50 and check 2 takes -80 into the sum. The check with the link down takes
    // none that shows, and the check after it reads -80 again as the last entry.
    fake.levels = {-50, -80};
    checkNetworkStatus();
    checkNetworkStatus(); // sample summed
    fake.operstate = "down";
    checkNetworkStatus();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(member("ipAddress"), "NA");
    EXPECT_EQ(member("signalStrengthValue"), "NA");
    fake.operstate = "up";
    checkNetworkStatus(); // graded alone, at once
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(member("signalStrengthValue"), "-80 dBm");
}

// Goes through three kinds of missing data in one sequence, each checked against the status left
// by the one before: no address, a failed statistics request, and no wireless interface.
TEST_F(NetworkStatusTest, WifiWithoutAddressOrStatisticsOrInterface)
{
    configure("WI-FI");
    fake.address.clear();
    checkNetworkStatus();
    ASSERT_EQ(sent.size(), 1u);
    for (const char* key : {"ipAddress", "subnetMask", "dnsAddress"})
        EXPECT_EQ(member(key), "No IP");
    EXPECT_EQ(member("signalStrengthValue"), "NA");
    // Without an address the check stops before it asks for statistics, so no sample is used up.
    EXPECT_EQ(fake.samplesTaken, 0u);

    // A failed statistics request is no sample: the link counts as NA, not as 0 dBm.
    fake.address = "10.1.2.3";
    fake.statsOk = false;
    checkNetworkStatus();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(member("ipAddress"), "NA");
    EXPECT_EQ(fake.pings, 0);

    // No wireless interface: the last graded values stand, the other fields stay empty.
    fake.statsOk = true;
    // A good check is needed in between: it grades -50, the value that must still be there once
    // the interface is gone.
    checkNetworkStatus();
    ASSERT_EQ(sent.size(), 3u);
    fake.wireless = false;
    checkNetworkStatus();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(member("signalStrengthValue"), "-50 dBm");
    EXPECT_EQ(member("macAddress"), "");
    EXPECT_EQ(member("ipAddress"), "");
    EXPECT_EQ(member("networkName"), "");
    EXPECT_EQ(member("wifiFrequencyBandRsrq"), "");
}

// A failed ping changes only the quality; the measured level is still sent.
TEST_F(NetworkStatusTest, WifiPingFailureGradesPingFailed)
{
    configure("WI-FI");
    fake.reachable = false;
    checkNetworkStatus();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(member("signalStrengthValue"), "-50 dBm");
    fake.reachable = true;
    // Checks 2 to 11 add ten samples of -50, so the mean is -50 again. The second fragment can
    // therefore come only from the changed quality.
    for (int check = 2; check <= 11; ++check)
        checkNetworkStatus();
    EXPECT_EQ(sent.size(), 2u); // the change from Ping Failed to Good, same level text
}

// These functions get all their input as arguments, so the test needs neither the fixture nor the
// probes.
TEST(NetworkGrades, QualityBarsSecurityAndBand)
{
    // The rows sit on both sides of each limit. Quality changes between -49 and -50, -60 and -61,
    // and -70 and -71; bars drop between -73 and -74, -83 and -84, and -94 and -95. The two scales
    // are independent, so -71 is already Poor but still has five bars.
    struct {
        int level;
        const char* quality;
        uint8_t bars;
    } levels[] = {{-49, "Excellent", 5}, {-50, "Good", 5}, {-60, "Good", 5}, {-61, "Fair", 5}, {-70, "Fair", 5},
                  {-71, "Poor", 5},      {-73, "Poor", 5}, {-74, "Poor", 4}, {-83, "Poor", 4}, {-84, "Poor", 3},
                  {-94, "Poor", 3},      {-95, "Poor", 2}};
    for (const auto& c : levels) {
        EXPECT_STREQ(wifiQualityForLevel(c.level), c.quality) << c.level;
        EXPECT_EQ(wifiBarsForLevel(c.level), c.bars) << c.level;
    }
    // One block is reused for all cases, so an unknown input must write 0 itself. "WPA" comes
    // right after a case that left 4 there, and it also shows that the match is case-sensitive.
    WifiDetailsBlock details{};
    for (auto [keyMgmt, code] : {std::pair{"wpa", "1"}, {"wpa2-psk", "2"}, {"wpa-psk", "2"}, {"wpa-eap", "3"},
                                 {"wpa-pep", "4"}, {"WPA", "0"}, {"", "0"}}) {
        setWifiSecurityType(details, keyMgmt);
        EXPECT_STREQ(details.securityType, code) << keyMgmt;
    }
    for (auto [frequency, band] : {std::pair{"2.437", "1"}, {"5.18", "2"}, {"", "0"}, {"6", "0"}}) {
        setWifiFrequencyBand(details, frequency);
        EXPECT_STREQ(details.frequencyBand, band) << frequency;
    }
}

// Feeds tool output straight to the two parsers, including text without the wanted field and an
// empty text, both of which must give an empty string.
TEST(NetworkGrades, WirelessToolFields)
{
    // After C++ unescaping, the name holds a backslash before each inner quote. Only the quotes
    // are removed, so the backslashes remain in the result. The frequency follows an equals sign
    // here and a colon in the fake's output; both must be read.
    std::string output = "wlan0     IEEE 802.11  ESSID:\"Back \\\"Office\\\"\"  \n"
                         "          Mode:Managed  Frequency=5.745 GHz  Access Point: Not-Associated\n";
    EXPECT_EQ(frequencyFromWirelessTool(output), "5.745");
    EXPECT_EQ(essidFromWirelessTool(output), "Back \\Office\\  "); // quotes gone, trailing blanks kept
    EXPECT_EQ(frequencyFromWirelessTool("no such device\n"), "");
    EXPECT_EQ(essidFromWirelessTool(""), "");
    // The 300 leading characters show that the field is found far into the output, and the
    // 200-character name must be cut to 127.
    EXPECT_EQ(essidFromWirelessTool(std::string(300, 'x') + " ESSID:" + std::string(200, 'y')), std::string(127, 'y'));
}

} // namespace
