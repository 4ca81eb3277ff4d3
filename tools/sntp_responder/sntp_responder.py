#!/usr/bin/python3
"""SNTP responder for the end-to-end tests: one UDP socket per address on loopback, port 123.

  sntp_responder.py --config FILE.json --record FILE.jsonl

FILE.json maps each address to its part, re-read at every datagram so tests change it live:
  {"127.0.1.1": {"mode": "good", "transmit": 3913056000}, "127.0.1.2": {"mode": "zero"}, ...}
Modes: "good" (a 48-byte reply whose transmit seconds, bytes 40-43, are "transmit"), "zero"
(the same with transmit 0), "short" (a 20-byte reply), "silent" (no reply). An address missing
from the file is silent. Every datagram received is appended to FILE.jsonl as
{"t": monotonic seconds, "to": address, "from": "ip:port", "hex": the bytes}. Prints "READY"
once every socket is bound; ends on SIGTERM.
"""
import argparse
import json
import select
import signal
import socket
import struct
import sys
import time


def answer(part, request):
    mode = part.get("mode", "silent")
    if mode == "silent":
        return None
    if mode == "short":
        return bytes([0x24]) + bytes(19)
    transmit = part.get("transmit", 0) if mode == "good" else 0
    reply = bytearray(48)
    reply[0] = 0x24                                  # leap 0, version 4, mode 4 (server)
    reply[1] = 1                                     # stratum
    reply[24:32] = request[40:48]                    # originate = the client's transmit
    struct.pack_into(">II", reply, 32, transmit, 0)  # receive
    struct.pack_into(">II", reply, 40, transmit, 0)  # transmit
    return bytes(reply)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--port", type=int, default=123)
    parser.add_argument("--addresses", default=",".join("127.0.1.%d" % i for i in range(1, 8)))
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sockets = {}
    for address in args.addresses.split(","):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((address, args.port))
        sockets[s] = address
    print("READY", flush=True)
    while True:
        ready, _, _ = select.select(list(sockets), [], [])
        for s in ready:
            request, peer = s.recvfrom(1024)
            address = sockets[s]
            with open(args.record, "a") as record:
                record.write(json.dumps({"t": time.monotonic(), "to": address, "from": "%s:%d" % peer,
                                         "hex": request.hex()}) + "\n")
            try:
                with open(args.config) as f:
                    part = json.load(f).get(address, {})
            except (FileNotFoundError, ValueError):
                part = {}
            reply = answer(part, request)
            if reply is not None:
                s.sendto(reply, peer)


if __name__ == "__main__":
    main()
