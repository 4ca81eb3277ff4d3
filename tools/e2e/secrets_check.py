#!/usr/bin/python3
"""secrets_check.py FOLDER... - no secret in any log or standard error the end-to-end suite (or
the soak) left under the folders: the device token of every serial number a fryer.conf there
names, every private key of the test PKIs and of the certificate sets, the access tokens and
pre-signed addresses of the jobs and provisioning replies the tests served, the Wi-Fi pass
phrases of the fryer.conf files, and every secret a test named itself (its secrets.txt).
Logs are the daemons' and tools' outputs (*.out, *.log, *.err): the records of the wire and of
the files a test served are its evidence and are not logs. Exit 0 clean, 1 a secret was found,
77 when no test left a log (the suite did not run)."""
import glob
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agent_support import device_token  # noqa: E402

LOG_SUFFIXES = (".out", ".log", ".err")
MIN_LENGTH = 6   # shorter values (a pass phrase "x") would match anywhere


def files(folder):
    for path in glob.glob(os.path.join(folder, "**", "*"), recursive=True):
        if os.path.isfile(path) and not os.path.islink(path):
            yield path


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def key_lines(pem):
    return [l.strip() for l in pem.splitlines()
            if l.strip() and not l.startswith("-----") and len(l.strip()) >= 16]


def json_secrets(value, out):
    """Values of the secret members of a served document, at any depth, also inside texts that
    are JSON themselves."""
    if isinstance(value, dict):
        for k, v in value.items():
            if isinstance(v, str) and re.search(r"token|privatekey|password|psk|passphrase", k, re.I):
                out.update(key_lines(v) if "PRIVATE KEY" in v else [v])
            json_secrets(v, out)
    elif isinstance(value, list):
        for v in value:
            json_secrets(v, out)
    elif isinstance(value, str) and value[:1] in "{[":
        try:
            json_secrets(json.loads(value), out)
        except ValueError:
            pass


def collect(folder):
    secrets = set()
    serials = {"SIM0001"}
    for path in files(folder):
        name = os.path.basename(path)
        text = read(path)
        if name == "secrets.txt":
            secrets.update(l for l in text.splitlines() if l)
        if name.endswith(".key") or name == "privkey.pem" or "PRIVATE KEY-----" in text[:200]:
            secrets.update(key_lines(text))
        if name == "fryer.conf" or name.endswith(".conf") and "SERIAL_NUMBER=" in text:
            serials.update(re.findall(r"(?<![A-Z_])SERIAL_NUMBER=([^\r\n]+)", text))
            secrets.update(v for v in re.findall(r"(?<![A-Z_])PSK=([^\r\n]+)", text))
        if name.endswith((".json", ".jsonl", ".raw")) or name.startswith("cloud_"):
            for line in text.splitlines():
                try:
                    json_secrets(json.loads(line), secrets)
                except ValueError:
                    pass
            # Pre-signed addresses: the signature of their query.
            secrets.update(re.findall(r"X-Amz-Signature=([^&\"\s\\\\]+)", text))
    for serial in serials:
        if serial.strip():
            secrets.add(device_token(serial.strip()))
    return {s for s in secrets if len(s) >= MIN_LENGTH}


def main(folders):
    logs = 0
    found = []
    for folder in folders:
        for work in sorted(glob.glob(os.path.join(folder, "*"))):
            if not os.path.isdir(work):
                continue
            secrets = collect(work)
            for path in files(work):
                if not path.endswith(LOG_SUFFIXES):
                    continue
                logs += 1
                text = read(path)
                found += ["%s: %s..." % (path, s[:6]) for s in secrets if s in text]
    for line in found:
        print("secret in a log: " + line)
    print("secrets_check: %d logs checked, %d secrets found" % (logs, len(found)))
    if found:
        return 1
    return 0 if logs else 77


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
