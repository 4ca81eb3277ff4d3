"""Named scenes: short fryer stories, so a person sees the gateway's events without writing frames.

    fryer_sim.py --scenes                       lists them
    fryer_sim.py --scene cook [--scene-ui 2]    plays one once canbridge has joined the bus
    FryerSim.play_scene("cook", ui=2)           the same from Python (the demo, tests)

Each scene is played on one UI (default 1) and its second vat record: the right vat, where a full
vat lives. A scene is a function(ui, cfg) registered with @scene(name, summary); it returns its
steps (delay in seconds after the previous step, what, note): `what` is a frame (ID#HEX) or a
callable taking the FryerSim, for scenes that must change the fryer's answers; `note` (or None)
is printed when the scene is played from the command line. To add a scene, add a function here.
"""

SCENES = {}          # name -> (summary, function)


def scene(name, summary):
    def register(fn):
        SCENES[name] = (summary, fn)
        return fn
    return register


def steps(name, ui=1, cfg=None):
    """The steps of a scene; KeyError for an unknown name."""
    return SCENES[name][1](ui, cfg or {})


def bit(ui):
    return 1 << (ui - 1)


def lane_state(ui, lane, state, item, value):
    """COOK_LANE_STATE of the UI's second vat: lane, state (0 started, 3 done, 4 canceled), menu item."""
    return "18F#%02X01%02X%02X%02X%06X" % (bit(ui), lane, state & 0xFF, item, value & 0xFFFFFF)


def lane_temperatures(ui, lane, values):
    bits = sum((v & 0x1FF) << (9 * k) for k, v in enumerate(values))
    return "190#%02X%02X00%s" % (bit(ui), 1 | lane << 1, bits.to_bytes(5, "little").hex().upper())


def vat_status(ui, code):
    """VAT_STATUS with the right vat's code (0 OFF, 1 shown as status 1, 3 READY); the left one OFF.
    The gateway checks the status once a second, and like a fryer a scene repeats a status that must
    be seen there (OFF before READY)."""
    return "%03X#000000%02X00000000" % (0x01B + ui - 1, code)


def error_report(ui, code, selector=0):
    """UI_ERROR_REPORT: selector 0 the UI's second vat record, 1 its first, 3 the fryer."""
    return "%03X#000000000000%02X%02X" % (0x10C + ui, code, selector << 6)


@scene("cook", "a cook of menu item 1 on lane 2: started, done 3 s later (two cooking events)")
def _cook(ui, cfg):
    return [(0, lane_temperatures(ui, 2, [300, 301, 302, 303]), None),
            (0, lane_state(ui, 2, 0, 1, 0x010203), "cook started"),
            (3, lane_state(ui, 2, 3, 1, 70), None),
            (0, lane_temperatures(ui, 2, [350, 351, 352, 353]), "cook done")]


@scene("cancelled-cook", "a cook of menu item 0 on lane 0, canceled 2 s after its start")
def _cancelled_cook(ui, cfg):
    return [(0, lane_temperatures(ui, 0, [300, 301, 302, 303]), None),
            (0, lane_state(ui, 0, 0, 0, 0x000100), "cook started"),
            (2, lane_state(ui, 0, 4, 0, 0), None),
            (0, lane_temperatures(ui, 0, [310, 311, 312, 313]), "cook canceled")]


@scene("filtration", "a filtration (operation 16): started, completed 3 s later (filterCycle events)")
def _filtration(ui, cfg):
    return [(0, "025#%02X1001" % bit(ui), "filtration started"),
            (3, "025#%02X1002" % bit(ui), "filtration completed")]


@scene("disposal", "an oil disposal: started, completed 3 s later (filterCycle, disposeFiltration)")
def _disposal(ui, cfg):
    return [(0, "025#%02X0501" % bit(ui), "disposal started"),
            (3, "026#%02X000B" % bit(ui), "disposal completed")]


@scene("error", "error 41 raised on the vat, then the vat goes OFF and READY: the gateway clears "
                "the error 120 s after READY (sooner with GATEWAY_TIME_DIVISOR)")
def _error(ui, cfg):
    return [(0, error_report(ui, 41), "error 41 raised"),
            (1.5, vat_status(ui, 0), "vat OFF")] + \
        [(0.25, vat_status(ui, 0), None)] * 6 + \
        [(0.25, vat_status(ui, 3), "vat READY: the error is cleared 120 s from now unless reported again")]


@scene("controller-update", "a menu update: MENU.cbr handed off once start-up is done, acknowledged "
       "and reported done by the controller (fileDownload event, file withdrawn)")
def _controller_update(ui, cfg):
    from scene_update import controller_update
    return [(0, controller_update, "the controller acknowledges notifications; MENU.cbr follows "
             "once canbridge's start-up is done")]
