#!/usr/bin/python3
"""cloudagent's start-up and its store on a real file system: a damaged log.db replaced, the
30-day purge, the 15 MiB purge, the start-up folders and files, and the stop on SIGTERM."""
import os
import signal
import sqlite3
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import (AgentTest, CloudMixin, BRANVIK_HEALTH, LOG_DB, PUBLISH_TOPIC, fill_file_system,  # noqa: E402
                           read)

DAY = 86400


class StoreTest(CloudMixin, AgentTest):
    def test_damaged_store_is_replaced_by_a_fresh_one(self):
        self.write_agent_fixtures(mode=3)
        os.makedirs(os.path.dirname(LOG_DB), exist_ok=True)
        with open(LOG_DB, "wb") as f:
            f.write(b"this is no database" * 500)
        agent = self.start_agent()
        agent.wait_log(r"IOTAgent recovered from DB Corruption", 10)
        self.wait_agent_ready(agent)
        self.send_ui('{"event":"powerOn"}')
        self.assertEqual(self.wait_rows(1), ['{"event":"powerOn"}'])
        db = sqlite3.connect(LOG_DB)
        self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
        db.close()

    def test_damaged_table_page_is_moved_aside_and_events_flow(self):
        self.write_agent_fixtures(mode=3)
        self.setup_cloud()
        now = int(time.time())
        self.make_store([("%d:%s" % (n, "r" * 300), now) for n in range(400)])
        with open(LOG_DB, "r+b") as f:               # a table page in the middle of the copy
            size = os.path.getsize(LOG_DB)
            f.seek((size // 2) & ~4095)
            f.write(b"\xa5" * 600)
        damaged = read(LOG_DB, "rb")
        agent = self.start_connected_agent()
        agent.wait_log(r"IOTAgent recovered from DB Corruption$", 1)
        self.assertEqual(read(LOG_DB + ".damaged", "rb"), damaged)
        self.wait_agent_ready(agent)
        self.send_event(BRANVIK_HEALTH)
        self.wait_message(lambda m: m == (PUBLISH_TOPIC + "transaction", BRANVIK_HEALTH), 20)
        self.wait_until(lambda: self.rows() == [], 20, "the drained store")

    def test_full_file_system_keeps_events_until_space_returns(self):
        self.write_agent_fixtures(mode=3)
        db_dir = os.path.dirname(LOG_DB)
        os.makedirs(db_dir, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "gwtest-db", db_dir], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", db_dir])
        self.setup_cloud()
        agent = self.start_connected_agent()
        self.wait_agent_ready(agent)
        filler = fill_file_system(db_dir)
        start = len(agent.log.lines())
        texts = [BRANVIK_HEALTH.replace("4711,1", "4711,%d" % n) for n in range(1, 8)]
        for text in texts:
            self.send_event(text)
        agent.wait_log(r"ERROR: .* event kept in memory until the store takes it \(7 waiting\)$", 30, start)
        self.assertEqual([m for m in self.messages() if m[0].startswith(PUBLISH_TOPIC)], [])
        os.unlink(filler)
        self.wait_until(lambda: len([m for m in self.messages() if m[0].startswith(PUBLISH_TOPIC)]) >= 7, 60,
                        "the kept events at the broker")
        got = [m[1] for m in self.messages() if m[0].startswith(PUBLISH_TOPIC)]
        self.assertEqual(got, texts)

    def test_rows_older_than_30_days_are_dropped_at_start(self):
        self.write_agent_fixtures(mode=3)
        now = int(time.time())
        self.make_store([("old", now - 31 * DAY), ("young", now - 29 * DAY), ("clock unset", 12)])
        agent = self.start_agent()
        self.wait_agent_ready(agent)
        self.assertEqual(self.rows(), ["young"])

    def test_size_purge_removes_the_oldest_rows_and_keeps_the_rest_in_order(self):
        self.write_agent_fixtures(mode=3)
        now = int(time.time())
        self.make_store([("%05d:%s" % (n, "e" * 3000), now) for n in range(5300)])
        self.assertGreaterEqual(os.path.getsize(LOG_DB), 15 * 1024 * 1024)
        agent = self.start_agent()
        self.wait_agent_ready(agent)
        self.send_ui('{"event":"powerOn"}')
        agent.wait_log(r"Sqlite db file size limit Exceeds Removing 5243 records from sqlite Db file", 20)
        agent.wait_log(r"After Deleting Records Now the size \d+", 20)
        self.wait_until(lambda: self.rows()[-1:] == ['{"event":"powerOn"}'], 20, "the new row")
        rows = self.rows()
        self.assertEqual(len(rows), 5300 - 5243 + 1)
        self.assertEqual([r[:5] for r in rows[:-1]], ["%05d" % n for n in range(5243, 5300)])
        self.assertEqual(rows[-1], '{"event":"powerOn"}')
        self.assertLess(os.path.getsize(LOG_DB), 1024 * 1024)

    def test_start_up_files_folders_and_old_layout(self):
        self.write_agent_fixtures(mode=3)
        old = "/media/service/iotApp"
        for rel, text in (("config/endpoint.dat", "old-endpoint"), ("modem/config/korvex.chat", "chat"),
                          ("certs/cert.pem", "cert")):
            os.makedirs(os.path.dirname(os.path.join(old, rel)), exist_ok=True)
            with open(os.path.join(old, rel), "w") as f:
                f.write(text)
        with open("/opt/pellor/can_app/config/versionNo", "w") as f:
            f.write("60.99.67\n")
        os.umask(0o022)
        agent = self.start_agent()
        self.wait_agent_ready(agent)
        with open("/opt/pellor/can_app/config/versionNo") as f:
            self.assertEqual(f.read(), "60.99.67")
        for folder, mode in (("/media/service/korvex/updates", 0o777), ("/media/service/korvex/updates/firmware", 0o777),
                             ("/media/service/korvex/updates/menu", 0o777), ("/media/service/korvex/upload/log", 0o777),
                             ("/media/service/korvex/upload/recipe", 0o777)):
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), mode, folder)
        self.assertEqual(stat.S_IMODE(os.stat("/opt/pellor/can_app/fileUploadDownload").st_mode) & 0o022, 0)
        with open("/opt/pellor/can_app/config/endpoint.dat") as f:
            self.assertEqual(f.read(), "old-endpoint")
        self.assertTrue(os.path.exists("/opt/pellor/can_app/config/modem/config/korvex.chat"))
        self.assertTrue(os.path.exists("/opt/pellor/can_app/certs/cert.pem"))
        self.assertFalse(os.path.exists(old + "/modem"))
        with open("/opt/pellor/can_app/config/deviceConfig") as f:
            lines = f.read().split("\n")
        for line in ('NETWORK_TYPE:"ETHERNET"', 'APN:""', 'PROVIDER:""', 'DIALIN:""', 'PUBLISH_STATE:"enable"'):
            self.assertEqual(lines.count(line), 1, line)

    def test_sigterm_ends_every_worker_then_the_agent(self):
        self.write_agent_fixtures(mode=3)
        agent = self.start_agent(divisor=3600)      # the hourly job check pauses 1 s
        self.wait_agent_ready(agent)
        self.wait_until(lambda: os.path.exists("/tmp/wdt/cloudagent"), 10, "the heartbeat file")
        agent.proc.send_signal(signal.SIGTERM)
        agent.proc.send_signal(signal.SIGTERM)      # a second request changes nothing
        # the pre-check's pauses end at the request (test_agent_recovery times the stop)
        self.assertEqual(agent.wait_exit(45), 0)
        agent.wait_log(r"INFO: SignalHandler L#\d+ IoTAgent Shutdown :15$", 1)
        agent.wait_log(r"IOT agent end$", 1)


if __name__ == "__main__":
    gwtest.main()
