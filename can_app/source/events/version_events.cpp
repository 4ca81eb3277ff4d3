/*
 * Turns version numbers into device-shadow JSON and sends each as one event text. The board index
 * picks both the key and the shape: boards reported once per fryer sit directly under
 * softwareVersion, per-frypot boards are nested under a frypotId key. Board versions are numbers
 * and go through the size-limited formatter, while the gateway version arrives as text and is
 * escaped and joined.
 */
#include "events/version_events.h"

#include "common/log.h"
#include "events/event_sink.h"
#include "events/json_text.h"

#include <string>

void sendBoardSwVersionToCloud(int frypotId, int boardIndex, const uint8_t version[3])
{
    const int major = version[0];
    const int minor = version[1];
    const int build = version[2];
    // Looked at only for indexes 6 and 8; index 1, for example, sends 0.0.0 as "00.00.000".
    const bool zero = major == 0 && minor == 0 && build == 0;
    std::string text;
    switch (boardIndex) {
    case 1:
        text = formatEventText("{\"state\":{\"reported\":{\"softwareVersion\":{\"FIBSWVersion\": \"%02d.%02d.%03d\"}}}}",
                               major, minor, build);
        break;
    case 6:
        text = zero ? std::string("{\"state\":{\"reported\":{\"softwareVersion\":{\"OQSSWVersion\": \"NA\"}}}}")
                    : formatEventText(
                          "{\"state\":{\"reported\":{\"softwareVersion\":{\"OQSSWVersion\": \"%02d.%02d.%03d\"}}}}",
                          major, minor, build);
        break;
    case 8:
        text = zero ? std::string("{\"state\":{\"reported\":{\"softwareVersion\":{\"IOBSWVersion\": \"NA\"}}}}")
                    : formatEventText(
                          "{\"state\":{\"reported\":{\"softwareVersion\":{\"IOBSWVersion\": \"%02d.%02d.%03d\"}}}}",
                          major, minor, build);
        break;
    case 2:
        text = formatEventText("{\"state\":{\"reported\":{\"softwareVersion\":{\"frypots\": {\"frypotId%d\": "
                               "{\"UIBSWVersion\": \"%2d.%02d.%03d\"}}}}}}",
                               frypotId, major, minor, build);
        break;
    // Both indexes write the same key, so the text sent does not tell which of the two boards
    // reported.
    case 3:
    case 4:
        text = formatEventText("{\"state\":{\"reported\":{\"softwareVersion\":{\"frypots\": {\"frypotId%d\": "
                               "{\"SIBSWVersion\": \"%02d.%02d.%03d\"}}}}}}",
                               frypotId, major, minor, build);
        break;
    case 5:
        text = formatEventText("{\"state\":{\"reported\":{\"softwareVersion\":{\"frypots\": {\"frypotId%d\": "
                               "{\"VIBSWVersion\": \"%02d.%02d.%03d\"}}}}}}",
                               frypotId, major, minor, build);
        break;
    case 7:
        text = formatEventText("{\"state\":{\"reported\":{\"softwareVersion\":{\"frypots\": {\"frypotId%d\": "
                               "{\"BIBSWVersion\": \"%02d.%02d.%03d\"}}}}}}",
                               frypotId, major, minor, build);
        break;
    default:
        LOG_WARN("no version fragment for board index %d", boardIndex);
        // Leaves before the send, so an unknown index costs a warning and no event.
        return;
    }
    sendEventText(text);
}

void sendSuiSwVersionToCloud(const char* major, const char* minor, const char* build)
{
    // The parts come from version.txt: inserted escaped so the text stays JSON.
    std::string text = "{\"state\":{\"reported\":{\"softwareVersion\":{\"SUISWVersion\": \"" + jsonText(major) + "." +
                       jsonText(minor) + "." + jsonText(build) + "\"}}}}";
    sendEventText(text);
}
