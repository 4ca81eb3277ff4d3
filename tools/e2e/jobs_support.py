"""The jobs side of the cloud for the agent's end-to-end tests (inside the sandbox only, like gwtest).

    class T(JobsMixin, CloudMixin, AgentTest):
        def test_x(self):
            agent = self.start_jobs_bench()                  # broker, HTTPS service, jobs service, agent
            url = self.serve_file("new.cbr", b"MENU")        # https://api.bench.test/files/new.cbr
            self.jobs.add_job("j7", update_document("MENU", [file_entry("menu", "new.cbr", "cbr", url, md5(b"MENU"))]))
            self.jobs.wait_status("j7", st("IN_PROGRESS", 50, "MENU"), 60)

JobsService plays AWS IoT Jobs with mosquitto_sub/mosquitto_pub and the test client certificate: it
records JOB_TOPIC + "#", "$aws/things/<client id>/jobs/#" and the copies without the first character
(jobs.txt in the case folder, one "time<TAB>topic<TAB>payload" line per message), answers the agent's
pending-jobs request (".../get") on ".../get/accepted" with the jobs not yet finished, a details
request (".../<id>/get") on ".../<id>/get/accepted" with the job's description, and follows the
statuses the agent sends. The stand-ins for the outside scripts record their arguments in the case
folder: zepuinstall.args, backup.args, fixcr.args; zepuinstall.sh writes updateStatus as told.
"""
import hashlib
import io
import json
import os
import subprocess
import tarfile
import threading
import time
import zipfile

import gwtest
from agent_support import BRANVIK_HEALTH, BROKER_HOST, CLIENT_ID, JOB_TOPIC, PKI_DIR, PUBLISH_TOPIC, SERIAL

FILES_BASE = "https://api.bench.test/files/"
FIRMWARE = "/media/service/korvex/updates/firmware/"
HAND_OFF = gwtest.CAN_APP + "/fileUploadDownload/"
STATUS_DIR = gwtest.CAN_APP + "/config/"
ZEPU_INSTALLER = "/home/korvex/iotApp/script/zepuinstall.sh"
ZEPU_RESULT = "/media/service/korvex/updates/zepu/updateStatus"
SCRIPTS = gwtest.CAN_APP + "/script/"


def st(status, complete, job_type):
    """The job status text the agent sends."""
    return '{"status":"%s","statusDetails":{"complete":"%s","type":"%s"}}' % (status, complete, job_type)


def md5(data):
    return hashlib.md5(data).hexdigest()


def file_entry(file_type, name, fmt, url, crc, size=0):
    return {"fileType": file_type, "fileName": name, "fileFormat": fmt, "size": size, "url": url, "crc": crc}


def update_document(job_type, entries):
    return {"jobType": job_type, "files": entries}


def zip_bytes(members):
    """members: (name, bytes) or (name, None, link target) for a symbolic link."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for m in members:
            info = zipfile.ZipInfo(m[0])
            info.create_system = 3
            if len(m) > 2:
                info.external_attr = 0o120777 << 16
                z.writestr(info, m[2])
            else:
                info.external_attr = 0o100644 << 16
                z.writestr(info, m[1])
    return out.getvalue()


def tar_bytes(members):
    """members: (name, bytes, mode) or (name, None, link target) for a symbolic link."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", format=tarfile.GNU_FORMAT) as t:
        for name, data, extra in members:
            info = tarfile.TarInfo(name)
            if data is None:
                info.type, info.linkname = tarfile.SYMTYPE, extra
                t.addfile(info)
            else:
                info.size, info.mode = len(data), extra
                t.addfile(info, io.BytesIO(data))
    return out.getvalue()


class JobsService:
    def __init__(self, test, client_id=CLIENT_ID):
        self.test = test
        self.job_topic = "$aws/things/%s/jobs/" % client_id
        self.path = os.path.join(test.dir, "jobs.txt")
        self.jobs = {}                       # id -> {"document": ..., "status": "QUEUED" | ...}
        self.records = []                    # (time, topic, payload)
        self.lock = threading.Lock()
        self._stop = False
        open(self.path, "w").close()
        self._out = open(self.path + ".raw", "w")
        start = len(test.broker.log.lines())
        filters = [self.job_topic + "#", "$aws/things/%s/jobs/#" % client_id, self.job_topic[1:] + "#"]
        argv = ["mosquitto_sub", "-h", BROKER_HOST, "-p", "8883", "--cafile", PKI_DIR + "/ca.crt",
                "--cert", PKI_DIR + "/client.crt", "--key", PKI_DIR + "/client.key", "-i", "gwtest-jobs",
                "-q", "1", "-F", "%t\t%p"]
        for f in dict.fromkeys(filters):
            argv += ["-t", f]
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self._out, stderr=subprocess.STDOUT)
        test.procs.append(self.proc)
        test.broker.log.wait_line(r"Sending SUBACK to gwtest-jobs", 10, start)
        self.thread = threading.Thread(target=self._follow, daemon=True)
        self.thread.start()
        test.addCleanup(self.stop)

    def stop(self):
        self._stop = True
        self.thread.join(5)
        self._out.close()

    # ---- the service
    def _follow(self):
        done = 0
        while not self._stop:
            with open(self.path + ".raw", errors="replace") as f:
                lines = f.read().split("\n")[:-1]
            for line in lines[done:]:
                topic, _, payload = line.partition("\t")
                now = time.time()
                with self.lock:
                    self.records.append((now, topic, payload))
                with open(self.path, "a") as f:
                    f.write("%.3f\t%s\t%s\n" % (now, topic, payload))
                try:
                    self._answer(topic, payload)
                except Exception as e:                       # noqa: BLE001  (logged, never fatal)
                    with open(self.path, "a") as f:
                        f.write("service error: %r\n" % e)
            done = len(lines)
            time.sleep(0.02)

    def _answer(self, topic, payload):
        if not topic.startswith(self.job_topic):
            return
        rest = topic[len(self.job_topic):]
        if rest == "get":
            with self.lock:
                running = [j for j, v in self.jobs.items() if v["status"] == "IN_PROGRESS"]
                queued = [j for j, v in self.jobs.items() if v["status"] == "QUEUED"]
            self.publish(self.job_topic + "get/accepted", json.dumps(
                {"inProgressJobs": [{"jobId": j} for j in running], "queuedJobs": [{"jobId": j} for j in queued]}))
        elif rest.endswith("/get") and rest[:-4] in self.jobs:
            self.publish(self.job_topic + rest + "/accepted", self.description(rest[:-4]))
            with self.lock:
                if self.jobs[rest[:-4]]["once"]:
                    self.jobs[rest[:-4]]["status"] = "REMOVED"
        elif rest.endswith("/update") and rest[:-7] in self.jobs:
            status = json.loads(payload).get("status")
            with self.lock:
                self.jobs[rest[:-7]]["status"] = status

    def description(self, job_id):
        job = self.jobs[job_id]
        execution = {"jobId": job_id, "status": job["status"], "jobDocument": job["document"]}
        if job["document"] is None:
            del execution["jobDocument"]
        return json.dumps({"timestamp": int(time.time()), "execution": execution})

    def publish(self, topic, payload):
        argv = ["mosquitto_pub", "-h", BROKER_HOST, "-p", "8883", "--cafile", PKI_DIR + "/ca.crt",
                "--cert", PKI_DIR + "/client.crt", "--key", PKI_DIR + "/client.key", "-q", "1", "-t", topic,
                "-m", payload]
        subprocess.run(argv, check=True, timeout=20, stdout=subprocess.DEVNULL)

    def add_job(self, job_id, document, once=False):
        """Queues a job; once: it is described a single time and then gone (a job the agent never
        answers, which would else be offered again at every request)."""
        with self.lock:
            self.jobs[job_id] = {"document": document, "status": "QUEUED", "once": once}

    def notify(self):
        self.publish(self.job_topic + "notify", "{}")

    # ---- what the agent sent
    def messages(self, topic=None, start=0):
        with self.lock:
            out = list(self.records[start:])
        return [r for r in out if topic is None or r[1] == topic]

    def statuses(self, job_id=None, topic=None):
        """The statuses on the job's topic (or the given one), each checked to arrive on its copy too."""
        topic = topic or self.job_topic + job_id + "/update"
        first = [r[2] for r in self.messages(topic)]
        copies = [r[2] for r in self.messages(topic[1:])]
        return first, copies

    def wait(self, pred, timeout, start=0, what="message"):
        end = time.monotonic() + timeout
        while True:
            for i, r in enumerate(self.messages(start=start), start):
                if pred(r):
                    return i, r
            if time.monotonic() > end:
                raise AssertionError("the jobs service got no %s within %ss; last:\n%s" % (
                    what, timeout, "\n".join("%.3f %s %s" % r for r in self.messages()[-25:])))
            time.sleep(0.05)

    def wait_status(self, job_id, text, timeout, start=0, topic=None):
        topic = topic or self.job_topic + job_id + "/update"
        i, r = self.wait(lambda r: r[1] == topic and r[2] == text, timeout, start, "%s on %s" % (text, topic))
        self.wait(lambda r: r[1] == topic[1:] and r[2] == text, 10, 0, "the copy of %s" % text)
        return i, r


class JobsMixin:
    """With CloudMixin and AgentTest: the agent connected in data mode 3 with its gate open."""

    job_topic = JOB_TOPIC

    def start_jobs_bench(self, mode=3, divisor=60, serial=SERIAL):
        """serial: the fryer.conf serial number, which names the client id and so the topics."""
        self.commands = self.start_command_listener()
        self.write_agent_fixtures(mode=mode, fryer_conf={"SERIAL_NUMBER": serial})
        self.setup_cloud()
        self.job_topic = "$aws/things/%s_BRANVIK/jobs/" % serial
        self.jobs = JobsService(self, client_id=serial + "_BRANVIK")
        self.served = {}
        self.write_stand_ins()
        for d in ("/opt/pellor/cloudagent/bin", gwtest.CAN_APP + "/bin"):
            os.makedirs(d, exist_ok=True)
        agent = self.start_jobs_agent(divisor)
        self.wait_agent_ready(agent)
        self.jobs.wait(lambda r: r[1] == self.job_topic + "get", 20, what="the first pending-jobs request")
        self.wait_jobs_idle()
        start = len(self.messages())
        health = BRANVIK_HEALTH.replace(SERIAL, serial)
        topic = PUBLISH_TOPIC.replace(SERIAL, serial)
        self.send_event(health)
        if mode == 3:               # other modes store or drop the event instead of publishing it
            self.wait_message(lambda m: m[0] == topic + "transaction" and m[1] == health, 30, start)
        return agent

    def start_jobs_agent(self, divisor=60):
        """Starts the agent and waits for its connection; the idle check counts from here."""
        self.agent_since = len(self.jobs.messages())
        self.agent = self.start_connected_agent(divisor=divisor)
        return self.agent

    def wait_jobs_idle(self, timeout=30):
        """Until every pending-jobs request of the agent is answered and the agent's engine has taken
        or dropped the last answer (a payload it still holds makes it drop a notification)."""
        accepted = "Topic Name : %sget/accepted\t" % self.job_topic
        end = time.monotonic() + timeout
        while True:
            since = getattr(self, "agent_since", 0)
            asked = len(self.jobs.messages(self.job_topic + "get", since))
            answered = len(self.jobs.messages(self.job_topic + "get/accepted", since))
            lines = self.agent.log.lines()
            seen = [i for i, l in enumerate(lines) if accepted in l]
            if asked <= answered and len(seen) >= asked:
                after = lines[seen[-1] + 1:] if seen else []
                if not seen or any("jobState is already active" in l for l in after[:3]) \
                        or any("JOB BUFFER: " in l for l in after):
                    return
            if time.monotonic() > end:
                raise AssertionError("the agent's engine did not get idle within %ss" % timeout)
            time.sleep(0.1)

    def deliver(self, job_id, document, once=False, direct=False, timeout=90):
        """Queues the job and notifies the agent until it asks for the job's details (a notification
        that arrives while the engine still holds a payload is dropped, as the cloud's may be).
        direct: the description is sent at once, as the answer to a details request would be, until
        the agent takes it. Returns the index of the service's records from which the job runs."""
        self.jobs.add_job(job_id, document, once)
        end = time.monotonic() + timeout
        while True:
            self.wait_jobs_idle()
            start = len(self.jobs.messages())
            if direct:
                lines = len(self.agent.log.lines())
                self.jobs.publish(self.job_topic + job_id + "/get/accepted", self.jobs.description(job_id))
                needle = "Topic Name : %s%s/get/accepted\t" % (self.job_topic, job_id)
                i, _ = self.agent.wait_log(lambda l: needle in l, 20, lines)
                if not any("jobState is already active" in l for l in self.agent.log.lines()[i + 1:i + 3]):
                    if once:
                        with self.jobs.lock:
                            self.jobs.jobs[job_id]["status"] = "REMOVED"
                    return start
            else:
                self.jobs.notify()
                try:
                    return self.jobs.wait(lambda r: r[1] == self.job_topic + job_id + "/get", 20, start)[0]
                except AssertionError:
                    pass
            if time.monotonic() > end:
                raise AssertionError("the agent did not take job %s within %ss" % (job_id, timeout))

    def assert_statuses(self, job_id, expected):
        """The job's statuses so far, in order, on its topic and on the copy."""
        first, copies = self.jobs.statuses(job_id)
        self.assertEqual(first, expected)
        self.assertEqual(copies, expected)

    def wait_final(self, job_id, text, start, timeout=90):
        """The job's status text, then the agent's next pending-jobs request (the job's end)."""
        i, _ = self.jobs.wait_status(job_id, text, timeout, start)
        self.jobs.wait(lambda r: r[1] == self.job_topic + "get", 30, i)

    def write_stand_ins(self, zepu_result=None):
        """The outside scripts, each recording its arguments (one line per run) in the case folder."""
        self.args = {n: os.path.join(self.dir, n + ".args") for n in ("zepuinstall", "backup", "fixcr")}
        self.zepu_told = os.path.join(self.dir, "zepu_result")
        scripts = {ZEPU_INSTALLER: "zepuinstall", SCRIPTS + "create_pellor_backup.sh": "backup",
                   SCRIPTS + "fixCRfile.sh": "fixcr"}
        for path, name in scripts.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            body = 'echo "$*" >> "%s"\n' % self.args[name]
            if name == "zepuinstall":
                body += '[ -f "%s" ] && cat "%s" > "%s"\n' % (self.zepu_told, self.zepu_told, ZEPU_RESULT)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "exit 0\n")
            os.chmod(path, 0o755)
        self.tell_installer(zepu_result)

    def tell_installer(self, result):
        if result is None:
            if os.path.exists(self.zepu_told):
                os.unlink(self.zepu_told)
        else:
            with open(self.zepu_told, "w") as f:
                f.write(result)

    def stand_in_runs(self, name):
        try:
            return gwtest.LineFile(self.args[name]).lines()
        except FileNotFoundError:
            return []

    def serve_file(self, name, data, length=True, status=None, page=None):
        """Serves data at FILES_BASE + name (an error page instead when status is given); the other
        replies of the service are those in self.cloud_extra (set_cloud's arguments)."""
        folder = os.path.join(self.dir, "served")
        os.makedirs(folder, exist_ok=True)
        entry = {"length": length}
        if status is not None:
            entry = {"status": status, "page": page or "<html>error %d</html>" % status}
        else:
            path = os.path.join(folder, name.replace("/", "_"))
            with open(path, "wb") as f:
                f.write(data)
            entry["file"] = path
        self.served["/files/" + name] = entry
        self.set_cloud(files=self.served, **getattr(self, "cloud_extra", {}))
        return FILES_BASE + name

    def file_gets(self, name=None):
        return [r for r in self.cloud_requests.lines()
                if r["method"] == "GET" and r["path"].startswith("/files/") and (name is None or r["path"] == "/files/" + name)]

    def commands_with(self, needle, start=0):
        return [l for l in self.commands.lines()[start:] if needle in l]

    def assert_no_job_secrets(self, extra=()):
        """assert_no_secrets over the gateway's logs: the records of the wire (the jobs service's and
        the subscriber's, which hold the job documents as sent) are the test's evidence."""
        wire = [self.jobs.path, self.jobs.path + ".raw", self.received.path if self.received else ""]
        self.assert_no_secrets(extra=extra, skip=wire)

    def read_bytes(self, path):
        with open(path, "rb") as f:
            return f.read()


__all__ = ["JobsService", "JobsMixin", "st", "md5", "file_entry", "update_document", "zip_bytes", "tar_bytes",
           "FILES_BASE", "FIRMWARE", "HAND_OFF", "STATUS_DIR", "ZEPU_INSTALLER", "ZEPU_RESULT", "SCRIPTS"]
