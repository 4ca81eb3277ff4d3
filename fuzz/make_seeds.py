#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: inputs in each target's format, built from the
documented message examples and the unit tests' fixtures. Run again after changing a format;
the files are kept in the repository."""
import gzip
import hashlib
import io
import os
import re
import struct
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def raw_strings(*paths):
    texts = []
    for path in paths:
        with open(os.path.join(ROOT, path)) as f:
            texts += re.findall(r'R"\((.*?)\)"', f.read(), re.S)
    return sorted(set(t for t in texts if t.startswith("{")))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def frame(can_id, data, dlc=None, flags=0):
    data = bytes(data)
    return struct.pack("<HB", (can_id & 0x0FFF) | flags, len(data) if dlc is None else dlc) + data.ljust(8, b"\0")


# CAN dispatcher: layout byte, then frames. One seed per route with typical data, and the
# sequences of a cook, a filtration, an error, an update exchange and a start-up.
ROUTES = [0x001, 0x002, 0x006, 0x00E, 0x00F, 0x015, 0x01B, 0x020, 0x022, 0x024, 0x025, 0x026, 0x02A, 0x031,
          0x033, 0x040, 0x045, 0x109, 0x10A, 0x10D, 0x112, 0x128, 0x14F, 0x153, 0x155, 0x156, 0x162, 0x178,
          0x180, 0x18B, 0x18D, 0x18F, 0x190, 0x191, 0x193, 0x197, 0x1A3, 0x1D0, 0x1E0, 0x1F1, 0x200, 0x226,
          0x24D, 0x27C, 0x340, 0x341, 0x500, 0x510, 0x530, 0x541, 0x601, 0x603]
for can_id in ROUTES:
    put("can_dispatch", "route_%03x" % can_id,
        bytes([0x0A]) + frame(can_id, [1, 2, 3, 4, 5, 6, 7, 8]) + frame(can_id, [0x41, 0, 2, 0, 5, 0, 9, 1]))
put("can_dispatch", "startup", bytes([0x0C]) + b"".join(
    frame(0x001 + ui, [ui % 2, 0, 0, 0, 0]) for ui in range(4)) + frame(0x00E, [0, 0, 2, 0, 5, 0, 9, 1])
    + frame(0x128, [1, 1, 11, 0, 2, 0, 3, 0]) + frame(0x601, [0, 0, 1, 0, 2, 0, 3, 0]))
put("can_dispatch", "cook", bytes([0x02]) + frame(0x001, [0, 0, 0, 0, 0]) + frame(0x18F, [1, 1, 1, 0, 5, 0, 0, 0])
    + frame(0x18F, [1, 1, 2, 0, 5, 0, 0, 0]) + frame(0x190, [1, 1, 3, 0, 0, 0, 0, 0]))
put("can_dispatch", "filtration", bytes([0x02]) + frame(0x193, [1, 0, 2]) + frame(0x025, [1, 0, 1])
    + frame(0x025, [1, 0, 0]) + frame(0x026, [1, 3, 0]) + frame(0x162, [1, 0, 1]) + frame(0x1E0, [1, 2, 3]))
put("can_dispatch", "error", bytes([0x02]) + frame(0x10D, [1, 41, 0, 1]) + frame(0x10D, [0x41, 41, 0, 1])
    + frame(0x01B, [1, 0, 0, 0]) + frame(0x01B, [1, 2, 0, 2]))
put("can_dispatch", "update", bytes([0x03]) + frame(0x153, [1, 5]) + frame(0x155, [1, 5, 0xF0])
    + frame(0x156, [1, 5, 0, 1]) + frame(0x156, [2, 14, 1, 0]) + frame(0x200, [0xF0, 0xC7]) + frame(0x200, [0xF0, 0xC8]))
put("can_dispatch", "lengths", bytes([0x01]) + b"".join(frame(0x10D, [1, 41, 0, 1], dlc=d) for d in (0, 1, 8, 9, 15, 255)))
put("can_dispatch", "beyond", bytes([0x01]) + frame(0x7FF, [0xFF] * 8) + frame(0x800, [1]) + frame(0x10D, [1], flags=0x8000)
    + frame(0x541, [1], flags=0x4000))

# canbridge command texts: layout byte, text.
for index, text in enumerate(raw_strings("tests/unit/can_app/dbus_intake_test.cpp",
                                         "tests/unit/can_app/fryer_commands_test.cpp")):
    put("can_dbus_commands", "text_%02d" % index, bytes([index % 32]) + text.encode())
for index, text in enumerate([
        '{"event":"pellorVettorCommonData","MODEM_SERIAL_NUMBER=":"356938035643809","IMEI=":"356938035643809",'
        '"CCI=":"89014103211118510720","SIM_STATUS=":"1","APN=":"internet","IP_ADDRESS=":"10.0.0.2"}',
        '{"event":"pellorVettorPingData","PING_RESULTS=":"INTERNET_ALIVE"}',
        '{"event":"pellorVettorHearthLnData","HEARTH_LINE_RESULTS=":"HEARTH_LINE_CONNECTED"}',
        '{"event":"pellorVettorSignalData","SIGNAL_STRENGTH=":"17","RSRP=":"-90","RSRQ=":"-10"}']):
    put("can_dbus_commands", "vettor_%d" % index, bytes([16 + index]) + text.encode())

# canbridge fryer.conf.
put("can_fryer_conf", "example", "DEVICE_TYPE=GAS\nNETWORK_MODE=WI-FI\nDHCP=NO\nNUMBER_OF_UI=3\nKEY_MGMT=wpa-psk\n"
    "SSID=cafe\nPSK=secret7\nSTOREID=77\nSERIAL_NUMBER=A1\n")
put("can_fryer_conf", "cellular", "NETWORK_MODE=CELLULAR\r\nNUMBER_OF_UI=6\r\nTIME_ZONE=Europe/Berlin\r\nNTP=Enable\r\n"
    "FRYER_SERIAL_NUMBER=FS-1\r\nSERIAL_NUMBER=" + "9" * 40 + "\r\n" + "\x01\x02\x02\x01\x00\x02" * 2)
put("can_fryer_conf", "ethernet", "NETWORK_MODE=ETHERNET\nDHCP=YES\nIP=10.0.0.2\nNUMBER_OF_UI=9\nXSTOREID=1 STOREID=2\n")

# File transfer: exchange byte, then frames (selector, length, data). A whole small file.
def ft(selector, data):
    return bytes([selector, len(data)]) + bytes(data).ljust(8, b"\0")
payload = bytes(range(20))
crc = 0xFFFF
for b in payload:
    crc ^= b
    for _ in range(8):
        crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
records = ft(3, [1, 0] + list(struct.pack("<I", len(payload)))) + ft(6, [1, 0, 20, 3])
records += ft(7, payload[0:8]) + ft(7, payload[8:16]) + ft(7, payload[16:20]) + ft(8, [1, 0])
records += ft(11, list(struct.pack("<H", crc))) + ft(14, [1])
put("can_file_transfer", "receive_conf", bytes([0]) + records)
put("can_file_transfer", "receive_sw", bytes([1]) + records)
put("can_file_transfer", "answers", bytes([2 | (1 << 6)]) + ft(1, [0xF0]) + ft(1, [0xF0]) + ft(18, [0xF1]))
put("can_file_transfer", "direct", bytes([3]) + records[10:])

# Controller package entry names and images.
for index, name in enumerate(["UIB_APP.bin", "fib_image.BIN", "IOB/iob.img", "../x", "pellor_config_hivemq.zip", "MENU.cbr"]):
    put("can_package_names", "name_%d" % index, name.encode() + b"\0" + b"HEADER\nTOTAL CRC        0012AB\nDATA")

# Agent intake: settings byte, then (kind byte, text, NUL)*.
intake = raw_strings("tests/unit/cloud_agent/intake_test.cpp")
errors = ['{"event":"error","frypot_id":"1","errorCode":"41","errorType":"raised","timestamp":1700000000}',
          '{"event":"errorCleared","value":"E41"}']
downloads = ['{"event":"fileDownload","type":"menu","fileType":"MENU","status":0}',
             '{"event":"fileDownload","type":"controllerSoftware","fileType":"All images","status":0}',
             '{"event":"fileDownload","type":"config","fileType":"GW_CONFIG","status":1}']
opener = '{"serialNumber":"S1","brandId":"BRANVIK","event":"health"}'
for index, text in enumerate(intake):
    put("agent_intake", "text_%02d" % index, bytes([index % 4 * 3]) + b"\0" + opener.encode() + b"\0"
        + bytes([index % 3]) + text.encode() + b"\0")
for index, text in enumerate(errors):
    put("agent_intake", "error_%d" % index, bytes([3 | (1 << 2)]) + b"\1" + text.encode() + b"\0")
for index, text in enumerate(downloads):
    put("agent_intake", "download_%d" % index, bytes([3]) + b"\3" + text.encode() + b"\0" + b"\1" + text.encode())

# Agent configuration: deviceConfig 0x01 dataModesConfig 0x01 fryer.conf.
put("agent_config", "example",
    'PUBLISH_TOPIC:"pub/xxxx/yyyy/"\nPUBLISH_STATE:"enable"\nJOB_TOPIC:"$aws/things/xxxx_yyyy/jobs/"\n'
    'SHADOW_TOPIC:"$aws/things/xxxx_yyyy/shadow/update"\nOFFLINE_STORAGE:"ENABLE"\nDEVICE_ID:"xxxx"\n'
    'BRAND_ID:"BRANVIK"\nNETWORK_TYPE:"ETHERNET"\n\x01MODE_TYPE=3\nMODE_DURATION=60\n\x01'
    'NETWORK_MODE=CELLULAR\r\nAPN=internet.example\r\nPROVIDER=prov\nX=1 DIALIN=*99#\nSERIAL_NUMBER=S-OLD\n'
    'SSID=cafe\nKEY_MGMT=WPA-PSK\n')
put("agent_config", "short", 'SHADOW_TOPIC:"s/xxxx"\n\x01MODE_TYPE=abc\r\nMODE_DURATION=\x01NETWORK_MODE=WIFI\nSERIAL_NUMBER=S1\n')
put("agent_config", "long", 'PUBLISH_TOPIC:"' + "p" * 300 + '"\n\x01' + "x" * 501 + "\x01SERIAL_NUMBER=" + "9" * 300)

# JSON readers: sizes byte, key, NUL, text.
json_texts = raw_strings("tests/unit/cloud_agent/json_readers_test.cpp")
for index, text in enumerate(json_texts + ['{"a":[1,{"b":2},"c"],"n":-2147483649,"t":true,"s":"x\\u0000y"}']):
    for key in ("a", "event", "files"):
        put("agent_json", "text_%02d_%s" % (index, key), bytes([index * 37 % 256]) + key.encode() + b"\0" + text.encode())

# Shadow: setting byte, payload.
for index, text in enumerate(raw_strings("tests/unit/cloud_agent/mqtt_session_test.cpp")
                             + ['{"state":{"desired":{"mode":"2","duration":"120"}}}',
                                '{"state":{"desired":{"mode":3,"duration":60}}}']):
    put("agent_shadow", "doc_%02d" % index, bytes([index % 16]) + text.encode())

# Jobs: setting byte, payload, NUL, served bytes.
menu = b"MENU-DATA\0\1\2 end"
def job(jid, jtype, files):
    return ('{"timestamp":1,"execution":{"jobId":"%s","status":"QUEUED","jobDocument":{"jobType":"%s","files":[%s]}}}'
            % (jid, jtype, ",".join(files)))
def file_entry(ftype, name, fmt, crc):
    return ('{"fileType":"%s","fileName":"%s","fileFormat":"%s","size":17,"url":"https://files.example/dl/new.cbr?'
            'X-Amz-Signature=SIG","crc":"%s"}' % (ftype, name, fmt, crc))
md5 = hashlib.md5(menu).hexdigest()
for index, text in enumerate(raw_strings("tests/unit/cloud_agent/jobs_engine_test.cpp")):
    put("agent_jobs", "doc_%02d" % index, bytes([2 + index % 2]) + text.encode() + b"\0" + menu)
put("agent_jobs", "menu", bytes([3]) + job("j7", "MENU", [file_entry("menu", "new.cbr", "cbr", md5)]).encode() + b"\0" + menu)
put("agent_jobs", "firmware", bytes([3]) + job("j8", "FIRMWARE", [file_entry("firmware", "ControllerSoftware.zip", "zip", md5)]).encode()
    + b"\0" + menu)
put("agent_jobs", "upload", bytes([3]) + b'{"execution":{"jobId":"u1","jobDocument":{"jobType":"LOGUPLOAD","apiEndPoint":'
    b'"https://up.example/x","accesstoken":"T"}}}\0')
put("agent_jobs", "notify", bytes([0]) + b'{"timestamp":1}\0')

# fryer.conf merge: new 0x01 current.
put("agent_conf_merge", "example", "PSK=hunter2\nPASSWORD=pw-77\nKEY_MGMT=wpa-psk\nNETWORK_MODE=CELLULAR\n\x01PSK=old\nA=1\n")
put("agent_conf_merge", "values", "NUMBER_OF_UI=9\nAPN=x\nSSID=cafe\r\nSTOREID=12\nTIME_ZONE=UTC\nNTP=Enable\n"
    "DHCP=NO\nIP=10.0.0.2\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.1\nDNS=10.0.0.1\n\x01NUMBER_OF_UI=4\nAPN=y\n")

# Packages: check byte, then names or archive bytes.
zipped = io.BytesIO()
with zipfile.ZipFile(zipped, "w") as archive:
    archive.writestr("config/fryer.conf", "NUMBER_OF_UI=4\n")
    archive.writestr("certs/cert.pem", "x")
put("agent_packages", "config_zip", bytes([0]) + zipped.getvalue())
zipped = io.BytesIO()
with zipfile.ZipFile(zipped, "w") as archive:
    archive.writestr("UIB_APP.bin", "x")
put("agent_packages", "controller_zip", bytes([0]) + zipped.getvalue())
tarred = io.BytesIO()
with tarfile.open(fileobj=tarred, mode="w:gz") as archive:
    for name in ("uix7/service/K96pellor", "uix7/cloudagent", "uix7/canbridge", "uix7/version.txt"):
        info = tarfile.TarInfo(name)
        info.size = 1
        archive.addfile(info, io.BytesIO(b"x"))
put("agent_packages", "local_tar", bytes([1]) + tarred.getvalue())
put("agent_packages", "rename", bytes([2]) + b"new.cbr\0MENU.cbr\0cbr\0cbr\0")
put("agent_packages", "rename_upper", bytes([2]) + b"x.ZIP\0ControllerSoftware.zip\0ZIP\0zip\0")
put("agent_packages", "menu", bytes([3]) + b"new.cbr\0cbr\0" + b"1700000000\0")

# AT replies, separated by 0x01, in the order the exchanges ask.
at = ["AT+CGSN\n\n\n356938035643809\n\n\n\nOK\n\n", "AT+CCID\n\n\n+CCID: 89014103211118510720\n\n\n\nOK",
      "AT+IMEISV\n\n\n3569380356438091\n\nOK", "Telit\nOK", "+QCCID: 89014103211118510720", "+CCID: 89390100002520001234",
      "+QSIMSTAT: 0,1", "#SIMDET: 2,1", "356938035643809", "+CGDCONT: 1,\"IP\",\"internet.example\",\"\",0,0",
      "AT+CSQ\n\n\n+CSQ: 17,99\n\n\n\nOK\n\n", "#RFSTS: \"262 01\",1300,-90,-60,-10,1234", "+QCSQ: \"LTE\",-60,-90,150,-10",
      "AT+CSQ\n+CSQ: 99,99\nOK"]
put("agent_at_replies", "sequence", "\x01".join(at))
put("agent_at_replies", "errors", "\x01".join(["ERROR"] * 6 + ["", "+CSQ:", "+CSQ: ,", "AT+CSQ " + "9" * 40]))

# Provisioning: settings, address file, NUL, endpoint file, NUL, bodies separated by 0x01.
prov = raw_strings("tests/unit/cloud_agent/provisioning_test.cpp")
put("agent_provisioning", "certificate_set", bytes([5]) + b"https://prov.example/\0broker.example\0"
    + b'{"cvmUrl":"https://prov.example/cert","responseCode":"DR1001"}\x01'
    + b'{"responseCode":"DR1000","privateKey":"KEY","unitCertificate":"CERT","rootCertificate":"ROOT",'
    b'"publicKey":"PUB","endPoint":"broker.example"}\x01{"message":"thanks","responseCode":"DR4004"}')
for index, text in enumerate(prov):
    put("agent_provisioning", "body_%02d" % index, bytes([index]) + b"https://prov.example/\0\0" + text.encode())

# HTTP replies: settings, URL, NUL, body.
put("agent_http", "online", bytes([0]) + b"https://prov.example/status?x=1#f\0You are online!")
put("agent_http", "offline", bytes([0x20]) + b"https://prov.example/status\0<html>Not Found</html>")
put("agent_http", "download", bytes([0x41]) + b"https://files.example/dl/new.cbr?X-Amz-Signature=SIG\0" + menu * 40)

# Error events of the two reshaping brands through the intake: VORSK, then BRANVIK-QX40.
for index, text in enumerate(raw_strings("tests/unit/cloud_agent/error_events_test.cpp")):
    put("agent_intake", "reshape_%02d" % index, bytes([3 | ((1 + index % 2) << 2)]) + b"\1" + text.encode() + b"\0")

# Upload jobs: settings, job description, NUL, pre-signed-URL reply, NUL, recipe file names.
def upload_job(log_type, job_id="u1"):
    return ('{"timestamp":1,"execution":{"jobId":"%s","status":"QUEUED","jobDocument":{"apiendpoint":'
            '"https://api.test/presign","accesstoken":"ACCESS-TOKEN","log_type":"%s"}}}' % (job_id, log_type)).encode()
presign = b'{"body":{"presignedUrl":"https://s3.test/bucket/u1.tar.gz?X-Amz-Signature=SIG"}}'
for index, log_type in enumerate(["LOGS", "CookBook", "Settings", "OTHER"]):
    put("agent_uploads", "job_%d" % index, bytes([0x10 * index]) + upload_job(log_type) + b"\0" + presign + b"\0"
        + b"first.zip\0second.zip\0")
put("agent_uploads", "no_answer", bytes([0x02]) + upload_job("LOGS") + b"\0" + presign + b"\0")
put("agent_uploads", "put_refused", bytes([0x0C]) + upload_job("CookBook") + b"\0" + presign + b"\0" + b"r.zip\0")
put("agent_uploads", "no_address", bytes([0x00]) + upload_job("LOGS") + b"\0" + b'{"body":{}}' + b"\0")
