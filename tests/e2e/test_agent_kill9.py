#!/usr/bin/python3
"""cloudagent killed with SIGKILL at random moments while events arrive: after each restart
log.db is whole, holds every row that was committed before the kill, and no row twice."""
import json
import os
import random
import signal
import sqlite3
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, LOG_DB  # noqa: E402

ROUNDS = 12


def event(seq):
    return json.dumps({"event": "cookstatus", "seq": seq, "item": "Chef's " + "f" * (seq % 700)})


class Kill9Test(AgentTest):
    def check_store(self, committed, sent):
        db = sqlite3.connect("file:%s?mode=ro" % LOG_DB, uri=True, timeout=30)
        try:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
        finally:
            db.close()
        rows = self.rows()
        seqs = [json.loads(r)["seq"] for r in rows]
        for text, seq in zip(rows, seqs):
            self.assertEqual(text, event(seq), "a stored row is not a text that was sent")
        self.assertEqual(len(seqs), len(set(seqs)), "a row is stored twice")
        self.assertEqual(seqs, sorted(seqs), "rows out of order")
        missing = set(committed) - set(seqs)
        self.assertFalse(missing, "committed rows lost: %s" % sorted(missing)[:10])
        self.assertTrue(set(seqs) <= sent)
        return seqs

    def test_no_committed_row_lost_or_doubled(self):
        seed = int(os.environ.get("GW_KILL9_SEED", time.time()))
        print("kill -9 moments from seed %d (GW_KILL9_SEED)" % seed)
        random.seed(seed)
        self.write_agent_fixtures(mode=3)
        sent = set()
        seq = 0
        committed = []
        for round_no in range(ROUNDS):
            agent = self.start_agent()
            early = round_no % 4 == 3            # some kills fall into the start-up (VACUUM, purge)
            if early:
                time.sleep(random.uniform(0.0, 0.4))
            else:
                self.wait_agent_ready(agent)
                if os.path.exists(LOG_DB):
                    committed = self.check_store(committed, sent)
                stop = threading.Event()

                def feed():
                    nonlocal seq
                    while not stop.is_set():
                        seq += 1
                        sent.add(seq)
                        self.send_ui(event(seq))
                        time.sleep(0.02)

                feeder = threading.Thread(target=feed)
                feeder.start()
                time.sleep(random.uniform(0.2, 2.0))
                committed = [json.loads(r)["seq"] for r in self.rows()]
                agent.proc.send_signal(signal.SIGKILL)
                stop.set()
                feeder.join()
            agent.proc.kill()
            agent.proc.wait()
        agent = self.start_agent()
        self.wait_agent_ready(agent)
        seqs = self.check_store(committed, sent)
        self.assertGreater(len(seqs), 20, "too few events reached the store for the test to mean much")


if __name__ == "__main__":
    gwtest.main()
