// The probes of the network check with stand-in tools on PATH, and the interface reads on lo.
#include "services/network_probes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the network probes against small shell scripts instead of the real ping and nmcli. SetUp
// makes a temporary folder the whole PATH, so a tool that a test does not write cannot be found.
// Each script logs its arguments before acting, which lets a test check both the probe's result
// and the exact commands it ran. The interface test at the end needs no scripts and reads the
// loopback device of the host.
class NetworkProbesTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/netprobes_XXXXXX";
        folder = mkdtemp(pattern);
        savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        setenv("PATH", folder.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", savedPath.c_str(), 1);
        // A script under a new name has to be added here, or rmdir fails on the folder that still
        // holds it.
        for (const char* name : {"ping", "nmcli", "args"})
            unlink((folder + "/" + name).c_str());
        rmdir(folder.c_str());
    }
    // A tool that prints `body` (shell text) and records its arguments.
    void tool(const char* name, const std::string& body)
    {
        std::string path = folder + "/" + name;
        // The shell is named by its full path and the bodies use shell built-ins such as echo and
        // exit, because PATH leads only to this folder. Each run appends one line, with the
        // arguments joined by spaces.
        std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> " << folder << "/args\n" << body << "\n";
        chmod(path.c_str(), 0755);
    }
    std::string recorded()
    {
        std::ifstream in(folder + "/args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string folder, savedPath;
};

TEST_F(NetworkProbesTest, PingDecidesReachability)
{
    struct {
        const char* what;
        const char* body; // nullptr: no ping on PATH
        int expected;
    } cases[] = {
        {"answer", "echo '1 packets transmitted, 1 received, 0% packet loss'", 1},
        {"lost", "echo '1 packets transmitted, 0 received, 100% packet loss'; exit 1", 0},
        {"unreachable on stderr", "echo 'ping: connect: Network is unreachable' >&2; exit 2", 0},
        {"host unreachable", "echo 'From 10.0.0.1 icmp_seq=1 Destination Host Unreachable'; exit 1", 0},
        {"not found by a shell", "exit 127", 0},
        {"not on PATH", nullptr, 0},
    };
    for (const auto& c : cases) {
        // Removing the script of the previous case is what makes the nullptr case a missing tool.
        unlink((folder + "/ping").c_str());
        unlink((folder + "/args").c_str());
        if (c.body != nullptr)
            tool("ping", c.body);
        EXPECT_EQ(checkInternetAvailability(), c.expected) << c.what;
    }
    // An answer takes two runs, each one echo to the target.
    tool("ping", "echo ok");
    unlink((folder + "/args").c_str());
    checkInternetAvailability();
    EXPECT_EQ(recorded(), std::string("-c 1 ") + kPingTargetAddress + "\n-c 1 " + kPingTargetAddress + "\n");
}

TEST_F(NetworkProbesTest, AddressMethodFromNetworkManager)
{
    // This script prints the same list whatever its arguments. The scripts with a case branch
    // instead tell the listing call, whose first argument is -t, from the query for the methods.
    const char* list = "echo 'aaaa-1:wlan0'; echo 'bbbb-2:eth0'; echo 'cccc-3:eth0'";
    struct {
        const char* what;
        const char* body; // nullptr: no nmcli
        const char* iface;
        int result;
        const char* dhcp;
    } cases[] = {
        {"v6 automatic",
         "case \"$1\" in -t) echo 'aaaa-1:wlan0'; echo 'bbbb-2:eth0';; *) echo 'ipv4.method: manual'; "
         "echo 'ipv6.method: auto';; esac",
         "eth0", 0, "1"},
        {"both manual", "case \"$1\" in -t) echo 'bbbb-2:eth0';; *) echo 'ipv4.method: manual';; esac", "eth0", 0,
         "0"},
        {"no connection of the device", list, "ppp0", -1, "0"},
        {"no nmcli", nullptr, "eth0", -1, "0"},
    };
    for (const auto& c : cases) {
        unlink((folder + "/nmcli").c_str());
        unlink((folder + "/args").c_str());
        if (c.body != nullptr)
            tool("nmcli", c.body);
        // A fresh block for each case keeps the dhcp value of an earlier one from passing as this
        // result. One automatic method is enough for 1, even if IPv4 is manual.
        NetworkStatusBlock status{};
        EXPECT_EQ(check_IP_type(c.iface, status), c.result) << c.what;
        EXPECT_STREQ(status.dhcp, c.dhcp) << c.what;
    }
    tool("nmcli", list);
    unlink((folder + "/args").c_str());
    NetworkStatusBlock status{};
    check_IP_type("eth0", status);
    // The device eth0 has two connections in the list, bbbb-2 and cccc-3; the first match is the
    // one queried.
    EXPECT_EQ(recorded(), "-t -f UUID,DEVICE connection show\n"
                          "--fields ipv4.method,ipv6.method connection show bbbb-2\n");
}

TEST(NetworkInterfaceReads, LoopbackAddressAndMac)
{
    NetworkStatusBlock status{};
    ASSERT_EQ(IPCheck("lo", status), 1);
    EXPECT_STREQ(status.ipAddress, "127.0.0.1");
    EXPECT_STREQ(status.subnetMask, "255.0.0.0");
    NetworkStatusBlock none{};
    EXPECT_EQ(IPCheck("no-such-if0", none), 0);
    EXPECT_STREQ(none.ipAddress, "");

    // The x shows that the call really overwrites the buffer.
    char mac[24] = "x";
    readMacAddress("lo", mac, sizeof mac);
    EXPECT_STREQ(mac, "00:00:00:00:00:00");
    char shortMac[8] = "x";
    readMacAddress("lo", shortMac, sizeof shortMac);
    // Only whole groups are written: two groups with their colons take six characters, and a third
    // would need nine plus the terminator, more than the eight bytes given.
    EXPECT_STREQ(shortMac, "00:00:");
    // A name with a path in it yields an empty text and also clears the address left from the
    // first read.
    readMacAddress("../lo", mac, sizeof mac);
    EXPECT_STREQ(mac, "");
}

} // namespace
