#!/usr/bin/python3
"""cloudagent's batch upload in data mode 1 against mosquitto (mutual TLS) and the HTTPS batch sink:
the archive of the store, rows that arrive while the reply is held, and batches the cloud did not
take (HTTP 500, no server, no address), which keep every row."""
import os
import signal
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import DEVICE_CONFIG, LOG_DB, AgentTest, CloudMixin  # noqa: E402
from upload_support import tar_members  # noqa: E402

BATCH = "https://api.bench.test/batch?credential=BATCH-CREDENTIAL-0815"
DB_FOLDER = gwtest.CAN_APP + "/db"
# Stored a moment ago (rows older than 30 days are purged at start).
ROWS = [('{"serialNumber":"SIM0001","brandId":"BRANVIK","event":"health","logData":"5,4711,%d"}' % n,
         int(time.time()) - 60 + n) for n in range(3)]


def event(n):
    return '{"serialNumber":"SIM0001","brandId":"BRANVIK","event":"cooking","logData":"8,4711,%d,1,FRIES"}' % n


class BatchTest(CloudMixin, AgentTest):
    def start(self, address=BATCH, rows=None):
        """The agent in data mode 1 with the pass count 0 (a batch every second pass)."""
        self.write_agent_fixtures(mode=1, duration=0)
        if address is not None:
            with open(DEVICE_CONFIG, "a") as f:
                f.write('BATCH_UPLOAD_URL:"%s"\n' % address)
        if rows is not None:
            if os.path.exists(LOG_DB):
                os.unlink(LOG_DB)
            self.make_store(rows)
        self.agent = self.start_connected_agent()
        return self.agent

    def stop(self):
        self.agent.signal(signal.SIGTERM)
        self.agent.wait_exit(30)

    def sink(self, **route):
        self.set_cloud(routes={"/batch": dict({"keep": True, "status": 200}, **route)})

    def batches(self, start=0):
        return [r for r in self.cloud_requests.lines()[start:] if r["path"] == "/batch"]

    def leftovers(self):
        return sorted(n for n in os.listdir(DB_FOLDER) if n.startswith("logdbbkp"))

    def dump(self, rows):
        return "".join("%s|%d\n" % row for row in rows).encode()

    def test_batch_sent_then_rows_arriving_during_the_transfer_stay(self):
        self.setup_cloud()
        self.sink()
        agent = self.start(rows=ROWS)
        i, _ = agent.wait_log(r"remaining messages in Db =0$", 30)
        posts = self.batches()
        self.assertEqual(len(posts), 1)
        post = posts[0]
        self.assertEqual(post["method"], "POST")
        self.assertEqual(post["query"], "credential=BATCH-CREDENTIAL-0815")
        self.assertEqual({k.lower(): v for k, v in post["headers"].items()}["content-type"], "application/json")
        with open(post["kept"], "rb") as f:
            self.assertEqual(tar_members(f.read()), [("logdbbkp.txt", self.dump(ROWS))])
        self.assertEqual(self.rows(), [])
        self.assertEqual(agent.log.count(r"Delete all logs$"), 1)
        agent.wait_log(r"no data avaialable in db \.\.\.\.\.\.\.$", 10, i)
        self.assertEqual(len(self.batches()), 1)

        # The reply held until the test releases it; two rows come in meanwhile.
        release = os.path.join(self.dir, "release")
        self.sink(release=release)
        n = len(self.cloud_requests.lines())
        lines = len(agent.log.lines())
        self.send_event(event(1))
        self.wait_until(lambda: len(self.batches(n)) == 1, 30, "the held batch")
        self.send_event(event(2))
        self.send_event(event(3))
        self.wait_rows(3)
        open(release, "w").close()
        agent.wait_log(r"remaining messages in Db =2$", 30, lines)
        self.assertEqual(agent.log.count(r"Delete the previous logs$", lines), 1)
        with open(self.batches(n)[0]["kept"], "rb") as f:
            self.assertEqual(tar_members(f.read())[0][0], "logdbbkp.txt")
        # The next batch is held in turn, so the two rows can be looked at.
        self.wait_until(lambda: len(self.batches(n)) == 2, 30, "the next batch")
        self.assertEqual(self.rows(), [event(2), event(3)])
        # Stopping ends the held transfer; nothing of the batch is left behind.
        self.stop()
        self.assertEqual(self.rows(), [event(2), event(3)])
        self.assertEqual(self.leftovers(), [])
        self.assert_no_secrets(extra=["BATCH-CREDENTIAL-0815"])

    def test_batches_the_cloud_did_not_take_keep_every_row(self):
        self.setup_cloud()
        self.sink(status=500)
        texts = [r[0] for r in ROWS]

        failed = r"cURL Perform failed to upload batchmode file\.\.$"
        for address in (BATCH, "https://api.bench.test:9/batch", None):
            n = len(self.cloud_requests.lines())
            agent = self.start(address=address, rows=ROWS if address == BATCH else None)
            self.wait_until(lambda: agent.log.count(failed) >= 2, 60, "two failed batches to %s" % address)
            self.assertEqual(self.rows(), texts, address)
            self.assertEqual(len(self.batches(n)) >= 2, address == BATCH, address)
            if address is None:
                self.assertGreater(agent.log.count(r"URL to upload batch mode log to cloud:\[\]$"), 0)
            self.stop()
            self.assertEqual(self.leftovers(), [], address)
            self.assertEqual(self.rows(), texts, address)

        # An empty table: nothing sent.
        db = sqlite3.connect(LOG_DB)
        db.execute("DELETE FROM AWS_TABLE")
        db.commit()
        db.close()
        self.sink()
        n = len(self.cloud_requests.lines())
        agent = self.start()
        self.wait_until(lambda: agent.log.count(r"no data avaialable in db \.\.\.\.\.\.\.$") >= 3, 30, "empty batches")
        self.assertEqual(self.batches(n), [])
        self.assert_no_secrets(extra=["BATCH-CREDENTIAL-0815"])


if __name__ == "__main__":
    gwtest.main()
