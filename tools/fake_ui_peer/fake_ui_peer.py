"""A fake user interface on the bus: plays the fryer UI's processes that talk to the gateway.

What it sends and watches (the UI side of the bus; texts as the gateway's programs read them):
  * fryer commands to canbridge on the command signal "/canbridge" org.korvex.canbridge.canbridge:
    oilQuality, oqsFilterSettings, setOqsSetting, remoteStartCook, remoteCancelCook,
    remoteSetRecipeLane, blink (one JSON text, values read by key);
  * its own events to the cloud agent on "/syncProxyInterface"
    org.korvex.synchronization_proxy_service.uiIotEvent;
  * the agent's texts for the UI on the command signal ("UpdateAvailable", "retrievefilereq"),
    each kept in .received; a "retrievefilereq" is answered with a "retrievefileresp" UI event
    when answer_retrieve is set;
  * the results of its commands, oqsFilterSettingsResp and remoteCookResp, on the event signal
    "/iotproxy" org.korvex.IoTProxy.iotproxy (what the agent forwards), in .results.

Used by the end-to-end tests through gwtest.Environment (start_listener, dbus_send), inside the
sandbox only.
"""
import json
import threading
import time

COMMAND_PATH, COMMAND_INTERFACE, COMMAND_MEMBER = "/canbridge", "org.korvex.canbridge", "canbridge"
UI_PATH, UI_INTERFACE, UI_MEMBER = "/syncProxyInterface", "org.korvex.synchronization_proxy_service", "uiIotEvent"
EVENT_PATH, EVENT_INTERFACE, EVENT_MEMBER = "/iotproxy", "org.korvex.IoTProxy", "iotproxy"
OQS_SETTING_KEYS = ("oqsType", "oqsOilType", "oqsDisplayType", "discardNowTpmValue", "discardSoonTpmValue",
                    "disposeDelayTimer", "oqsSensorResetFlag", "changeOilNoticeDays")


def command_text(event, **values):
    """One command text: {"event": EVENT, KEY: VALUE ...} (numbers stay numbers)."""
    body = {"event": event}
    body.update(values)
    return json.dumps(body, separators=(",", ":"))


def oil_quality(frypot, tpm, days):
    return command_text("oilQuality", ui_id=frypot, tpm_value=tpm, oilLifeDays=days)


def oqs_filter_settings(frypot):
    return command_text("oqsFilterSettings", ui_id=frypot)


def set_oqs_setting(*values):
    """The eight OQS settings in their order (missing ones are left out of the text)."""
    return command_text("setOqsSetting", **dict(zip(OQS_SETTING_KEYS, values)))


def remote_start_cook(frypot, lane, value):
    return command_text("remoteStartCook", frypot_id=frypot, lane_id=lane, command_value=value)


def remote_cancel_cook(frypot, lane):
    return command_text("remoteCancelCook", frypot_id=frypot, lane_id=lane)


def remote_set_recipe_lane(frypot, lane, value):
    return command_text("remoteSetRecipeLane", frypot_id=frypot, lane_id=lane, command_value=value)


def blink(frypot, lane, value):
    return command_text("blink", frypot_id=frypot, lane_id=lane, command_value=value)


class FakeUiPeer:
    def __init__(self, env, answer_retrieve=False, name="ui"):
        self.env = env
        self.answer_retrieve = answer_retrieve
        self.name = name
        self.received = None
        self.results = None
        self._stop = threading.Event()
        self._thread = None

    def start(self):
        """Listens on the command signal (texts for the UI) and the event signal (results)."""
        self.received = self.env.start_listener(own=None, name=self.name + "_commands", path=COMMAND_PATH,
                                                interface=COMMAND_INTERFACE, member=COMMAND_MEMBER)
        self.results = self.env.start_listener(own=None, name=self.name + "_results", path=EVENT_PATH,
                                               interface=EVENT_INTERFACE, member=EVENT_MEMBER)
        if self.answer_retrieve:
            self._thread = threading.Thread(target=self._answer_loop, daemon=True)
            self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join(5)

    def send(self, text):
        """One fryer command to canbridge."""
        self.env.dbus_send(text, COMMAND_PATH, COMMAND_INTERFACE, COMMAND_MEMBER)

    def ui_event(self, text):
        """One UI event to the cloud agent."""
        self.env.dbus_send(text, UI_PATH, UI_INTERFACE, UI_MEMBER)

    def wait_result(self, pred, timeout, start=0):
        """(index, text) of the first result line matching pred (callable or regular expression)."""
        return self.results.wait_line(pred, timeout, start)

    def result_events(self, event):
        """Parsed result texts whose "event" is the given one."""
        out = []
        for line in self.results.lines():
            try:
                obj = json.loads(line)
            except ValueError:
                continue
            if isinstance(obj, dict) and obj.get("event") == event:
                out.append(obj)
        return out

    def _answer_loop(self):
        seen = 0
        while not self._stop.is_set():
            lines = self.received.lines()
            for line in lines[seen:]:
                if "retrievefilereq" in line:
                    try:
                        request = json.loads(line)
                    except ValueError:
                        request = {}
                    answer = {"event": "retrievefileresp"}
                    if isinstance(request, dict):
                        answer.update({k: v for k, v in request.items() if k != "event"})
                    self.ui_event(json.dumps(answer, separators=(",", ":")))
            seen = len(lines)
            time.sleep(0.05)
