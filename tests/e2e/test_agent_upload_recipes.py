#!/usr/bin/python3
"""cloudagent's recipe and settings upload jobs against mosquitto (mutual TLS), the jobs service, the
HTTPS service and the fake user interface: the file the listing returns last, an empty recipe folder,
a log_type of no known kind and a pre-signed-URL request left without answer."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from agent_support import AgentTest, CloudMixin  # noqa: E402
from jobs_support import JobsMixin, st  # noqa: E402
from upload_support import PRESIGN_PATH, RECIPE_FOLDER, UploadMixin, presign_body  # noqa: E402


class RecipeUploadsTest(UploadMixin, JobsMixin, CloudMixin, AgentTest):
    def test_recipe_uploads_and_jobs_that_fail(self):
        agent = self.start_upload_bench()
        # CookBook: the file the listing returns last, byte for byte.
        files = {"menu_a.zip": b"PK\x03\x04 first book", "menu_b.zip": bytes(range(256)) * 40}
        for name, data in files.items():
            with open(os.path.join(RECIPE_FOLDER, name), "wb") as f:
                f.write(data)
        last = [n for n in os.listdir(RECIPE_FOLDER) if os.path.isfile(os.path.join(RECIPE_FOLDER, n))][-1]
        self.run_job("r1", "CookBook", "SUCCEEDED", "RECIPE")
        self.assert_statuses("r1", [st("IN_PROGRESS", 20, "RECIPE"), st("IN_PROGRESS", 50, "RECIPE"),
                                    st("SUCCEEDED", 100, "RECIPE")])
        self.assertEqual(self.kept(self.cloud_calls("/put/r1")[0]), files[last])
        self.assertEqual(os.listdir(RECIPE_FOLDER), [])
        self.assertRegex(self.cloud_calls(PRESIGN_PATH)[-1]["body"], presign_body("r1", "CookBook", ".zip"))

        # An empty recipe folder: no PUT, "file not found..".
        n = len(self.cloud_requests.lines())
        lines = len(agent.log.lines())
        self.run_job("r2", "CookBook", "FAILED", "RECIPE")
        self.assertTrue(self.cloud_calls(PRESIGN_PATH, start=n)[0]["body"].endswith('"fileFormat":".zip"}'))
        self.assertEqual(self.cloud_calls("/put/r2"), [])
        self.assertEqual(agent.log.count(r"file not found\.\.$", lines), 1)

        # A log_type of no known kind: failed at once, nothing asked or sent.
        n = len(self.cloud_requests.lines())
        self.run_job("x1", "Pictures", "FAILED", "RECIPE")
        self.assert_statuses("x1", [st("IN_PROGRESS", 20, "RECIPE"), st("FAILED", 100, "RECIPE")])
        self.assertEqual(self.cloud_calls(start=n), [])
        self.assertEqual(len(self.commands_with("retrievefilereq")), 2)

        # No answer to the pre-signed-URL request: the user interface is still asked, nothing is
        # sent to the earlier job's address.
        with open(os.path.join(RECIPE_FOLDER, "book.zip"), "wb") as f:
            f.write(b"BOOK")
        n = len(self.cloud_requests.lines())
        self.run_job("r3", "Settings", "FAILED", "RECIPE", answer=False)
        self.assertEqual([r["path"] for r in self.cloud_calls(start=n)], [PRESIGN_PATH])
        self.assertEqual(len(self.commands_with("retrievefilereq")), 3)
        self.assertEqual(os.listdir(RECIPE_FOLDER), [])
        self.assert_no_job_secrets(extra=self.upload_secrets("r1", "r2", "x1", "r3"))


if __name__ == "__main__":
    gwtest.main()
