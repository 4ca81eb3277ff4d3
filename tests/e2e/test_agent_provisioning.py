#!/usr/bin/python3
"""cloudagent's provisioning against the fake HTTPS service: the request chain with its token,
bodies and credential files, the hold-off after "CRS5003", the retry after "DR2000", HTTPS only,
and no receipt when a credential cannot be stored."""
import hashlib
import json
import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import (AgentTest, CloudMixin, CERTS, ENDPOINT, PKI_DIR, SERIAL, certificate_set,  # noqa: E402
                           device_token, fill_file_system, read)

SIGNED = "https://api.bench.test/prov/certs?X-Amz-Signature=SECRETSIG"
RECEIVED = '{"message":"received","responseCode":"DR4004"}'


def status_digits(commands):
    return [l.rsplit('"status":"', 1)[1][0] for l in commands.lines() if "IoTConnectionStatus" in l]


class ProvisioningTest(CloudMixin, AgentTest):
    def requests(self, method=None, path_end=""):
        return [r for r in self.cloud_requests.lines()
                if (method is None or r["method"] == method) and r["path"].endswith(path_end)]

    def test_chain_writes_private_credentials_then_connects(self):
        self.write_agent_fixtures(mode=3)
        self.setup_cloud(cvm=['{"cvmUrl":"%s"}' % SIGNED], post=certificate_set(), put=RECEIVED, certs=False)
        os.unlink(ENDPOINT)
        agent = self.start_connected_agent()
        token = hashlib.sha256(device_token(SERIAL).encode()).hexdigest()
        get, post, put = self.requests()[1:4]          # the first one is the online check
        self.assertEqual(self.requests()[0]["path"], "/prov/status")
        self.assertEqual((get["method"], get["path"], get["query"]),
                         ("GET", "/prov/cvm", "unitId=SIM0001&brandId=BRANVIK&environment=prod"))
        self.assertEqual((post["method"], post["path"], post["query"], post["body"]),
                         ("POST", "/prov/certs", "X-Amz-Signature=SECRETSIG",
                          '{"unitId" : "SIM0001","brandId" : "BRANVIK"}'))
        self.assertEqual((put["method"], put["query"], put["body"]),
                         ("PUT", "X-Amz-Signature=SECRETSIG/SIM0001",
                          '{"provisioningState" : "CERTIFICATE_RECEIVED","brandId" : "BRANVIK"}'))
        for r in (get, post, put):
            self.assertEqual((r["token_sha256"], r["content_type"]), (token, "application/json"))
        for name, src in (("privkey.pem", "client.key"), ("cert.pem", "client.crt"),
                          ("cloudagent-rootCA.crt", "ca.crt")):
            path = os.path.join(CERTS, name)
            self.assertEqual(read(path), read(os.path.join(PKI_DIR, src)), name)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, name)
        self.assertEqual(read(os.path.join(CERTS, "publickey.pem")), "PUBLIC-KEY-TEXT")
        self.assertEqual(read(ENDPOINT), "mqtt.bench.test")
        self.assertEqual(os.listdir(CERTS).__len__(), 4)   # no temporary file left
        agent.wait_log(r"response code DR4004$", 1)
        self.assert_no_secrets(extra=["SECRETSIG"])

    def test_unwritable_credential_sends_no_receipt_and_http_is_refused(self):
        self.write_agent_fixtures(mode=3)
        self.setup_cloud(cvm=['{"cvmUrl":"%s"}' % SIGNED], post=certificate_set(), put=RECEIVED, certs=False,
                         subscriber=False)
        os.makedirs(os.path.join(CERTS, "cert.pem"))      # the rename onto it fails
        agent = self.start_agent(divisor=60)
        agent.wait_log(r"Not able to open file:/opt/pellor/can_app/certs/cert.pem$", 20)
        agent.wait_log(r"response code DR4004$", 5)
        self.assertEqual(self.requests("PUT"), [])
        self.assertEqual(agent.log.count("IOT agent connected to cloud"), 0)
        self.set_cloud(cvm=['{"cvmUrl":"http://api.bench.test:443/prov/plain"}'])
        start = len(agent.log.lines())
        agent.wait_log(r"ret error code\[1\]$", 30, start)      # unsupported protocol
        self.assertEqual(self.requests(path_end="/plain"), [])
        self.assert_no_secrets(extra=["SECRETSIG"])

    def test_reply_in_three_pieces_is_read_whole(self):
        self.write_agent_fixtures(mode=3)
        self.setup_cloud(cvm=['{"cvmUrl":"%s"}' % SIGNED], post=certificate_set(), put=RECEIVED, certs=False)
        self.set_cloud(cvm=['{"cvmUrl":"%s"}' % SIGNED], post=certificate_set(), put=RECEIVED, pieces=3,
                       piece_pause=0.4)
        os.unlink(ENDPOINT)
        self.start_connected_agent(timeout=60)
        self.assertEqual(len(self.requests("PUT")), 1)
        self.assertEqual(read(os.path.join(CERTS, "cert.pem")), read(os.path.join(PKI_DIR, "client.crt")))
        self.assertEqual(read(ENDPOINT), "mqtt.bench.test")

    def test_write_failing_half_way_leaves_the_old_set_whole(self):
        self.write_agent_fixtures(mode=3)
        os.makedirs(CERTS, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "gwtest-certs", CERTS], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", CERTS])
        self.setup_cloud(cvm=['{"cvmUrl":"%s"}' % SIGNED], post=certificate_set(), put=RECEIVED, certs=True,
                         subscriber=False)
        with open(os.path.join(CERTS, "publickey.pem"), "w") as f:
            f.write("OLD-PUBLIC-KEY")
        files = [os.path.join(CERTS, n) for n in ("privkey.pem", "cert.pem", "cloudagent-rootCA.crt",
                                                  "publickey.pem")] + [ENDPOINT]
        before = [read(p, "rb") for p in files]
        # Full but for one page: the first new file fits, the second does not.
        fill_file_system(CERTS, leave=4096)
        agent = self.start_agent(divisor=60)
        agent.wait_log(r"Not able to open file:/opt/pellor/can_app/certs/cert.pem$", 30)
        agent.wait_log(r"response code DR4004$", 5)
        self.assertEqual(self.requests("PUT"), [])
        self.assertEqual([read(p, "rb") for p in files], before)
        self.assertEqual(sorted(os.listdir(CERTS)), sorted([os.path.basename(p) for p in files[:4]] + ["filler"]))

    def test_hold_off_after_crs5003_and_retry_after_dr2000(self):
        commands = self.start_command_listener()
        self.write_agent_fixtures(mode=3)
        self.setup_cloud(cvm=['{"message":"hold","responseCode":"CRS5003"}'], subscriber=False)
        divisor = 120                                       # 1800 s -> 15 s, 300 s -> 2.5 s
        agent = self.start_agent(divisor=divisor)
        commands.wait_line(lambda l: '"status":"4"' in l, 20)
        self.wait_until(lambda: len(self.requests("GET", "/cvm")) >= 2, 40, "provisioning asked again")
        first, second = self.requests("GET", "/cvm")[:2]
        self.assertGreaterEqual(second["t"] - first["t"], 1800 / divisor)
        self.assertLess(second["t"] - first["t"], 1800 / divisor + 10)
        # between the two: passes under hold-off, without status 3 or a request
        passes = agent.log.count(r"response code $")
        self.assertGreaterEqual(passes, 3)
        self.assertEqual(status_digits(commands)[:3], ["3", "4", "3"])

        self.set_cloud(cvm=['{"responseCode":"DR2000"}'])
        n = len(self.requests("GET", "/cvm"))
        self.wait_until(lambda: len(self.requests("GET", "/cvm")) >= n + 3, 40, "three DR2000 answers")
        times = [r["t"] for r in self.requests("GET", "/cvm")[n:n + 3]]
        for a, b in zip(times, times[1:]):
            self.assertGreaterEqual(b - a, 5)
            self.assertLess(b - a, 8)
        self.assertEqual(self.requests("PUT"), [])
        self.assertFalse(os.path.exists(os.path.join(CERTS, "publickey.pem")))
        self.assert_no_secrets()


if __name__ == "__main__":
    gwtest.main()
