/*
 * Rebuilds an error event as the cloud expects it and passes it to storeOrPublishMsg.
 * frameErrorMsg first makes a working text without the identity keys, reads the error fields from
 * it, then parses that text and its "error" member into two json-c objects, edits both and joins
 * them again. GetErrorType supplies the classification. Whenever a step cannot parse its input,
 * the received text is sent instead, so no event is lost here.
 */
#include "publishSubscribe/error_events.h"

#include "log.h"
#include "publishSubscribe/agent_state.h"
#include "publishSubscribe/json_readers.h"
#include "publishSubscribe/store_or_publish.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <json-c/json.h>
#include <memory>
#include <string>

namespace {

constexpr size_t errorValueSize = 50;  // the top-level error value: at most 49 characters
constexpr size_t errorTextSize = 500;  // the "error" member's JSON text: at most 499
constexpr size_t errorCodeSize = 50;
constexpr size_t codeDigits = 19;

struct JsonRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
using Json = std::unique_ptr<json_object, JsonRelease>;

// An object parsed from the whole text (blanks may follow it), else nothing.
Json parseObject(const char* text)
{
    std::unique_ptr<json_tokener, decltype(&json_tokener_free)> tokener(json_tokener_new(), json_tokener_free);
    if (!tokener)
        return nullptr;
    size_t length = std::strlen(text);
    Json object(json_tokener_parse_ex(tokener.get(), text, static_cast<int>(length)));
    if (!object || !json_object_is_type(object.get(), json_type_object))
        return nullptr;
    // The tokener stops after the first complete object, so the rest must be checked: an object
    // followed by a second one is refused.
    for (size_t at = json_tokener_get_parse_end(tokener.get()); at < length; ++at) {
        if (std::isspace(static_cast<unsigned char>(text[at])) == 0)
            return nullptr;
    }
    return object;
}

// The first working text: the three identity keys gone, the agent's brand id in place.
bool firstWorkingText(const char* text, std::string& working)
{
    Json event = parseObject(text);
    if (!event)
        return false;
    for (const char* key : {"modelNumber", "location", "cabinetUuid"})
        json_object_object_del(event.get(), key);
    std::string brand = brandId.get();
    // An existing key keeps its place; a new one comes last.
    json_object_object_add(event.get(), "brandId", json_object_new_string(brand.c_str()));
    // The string belongs to the json-c object and goes away with it, so it is copied into working
    // before event is released.
    working = json_object_to_json_string(event.get());
    return true;
}

} // namespace

// "5.2" gives 5 and so 1; "12.1" gives 12 and so 0. An empty code, or one that starts with a
// letter, reads as 0: it is logged as invalid and still counts as critical.
int GetErrorType(const char* code)
{
    std::string head = std::string(code).substr(0, codeDigits);
    head = head.substr(0, head.find('.'));
    // As atoi reads: blanks, a sign and digits; anything else ends the number.
    long long number = std::strtoll(head.c_str(), nullptr, 10);
    if (number == 0)
        LOG_ERROR("Invalid errorType");
    if (number <= 5) {
        LOG_INFO("%s is CRITICAL ERROR", code);
        return 1;
    }
    LOG_INFO("%s is NON-CRITICAL ERROR", code);
    return 0;
}

int frameErrorMsg(const char* text)
{
    std::string working;
    if (!firstWorkingText(text, working)) {
        LOG_WARN("error event is no JSON object; handed on unchanged");
        storeOrPublishMsg(text);
        return 0;
    }
    char errorValue[errorValueSize] = {};
    getJsonObjectValue(working.c_str(), "errorValue", errorValue, sizeof errorValue);
    // One byte above the limit, so that a member of 500 characters or more can be told from one of
    // 499, which still passes.
    char errorText[errorTextSize + 1] = {};
    // An event without an "error" member is framed too: the empty object receives errorType and
    // errorDetails below.
    if (getJsonObjectValue(working.c_str(), "error", errorText, sizeof errorText) == 0)
        std::strcpy(errorText, "{}");
    if (std::strlen(errorText) >= errorTextSize) {
        LOG_WARN("error member longer than %zu characters; event handed on unchanged", errorTextSize - 1);
        storeOrPublishMsg(text);
        return 0;
    }
    Json outer = parseObject(working.c_str());
    Json inner = parseObject(errorText);
    if (!outer || !inner) {
        LOG_WARN("error member is no JSON object; event handed on unchanged");
        storeOrPublishMsg(text);
        return 0;
    }
    for (const char* key : {"errorValue", "error", "firmware", "menu"})
        json_object_object_del(outer.get(), key);
    // Only the event's own errorValue is kept, inside errorDetails; the one in the error member
    // would be a second copy.
    json_object_object_del(inner.get(), "errorValue");

    json_object* details = json_object_new_object();
    json_object_object_add(details, "errorValue", json_object_new_string(errorValue));
    char errorCode[errorCodeSize] = {};
    char errorDesc[errorTextSize] = {};
    getJsonObjectValue(errorText, "errorCode", errorCode, sizeof errorCode);
    getJsonObjectValue(errorText, "errorDesc", errorDesc, sizeof errorDesc);
    json_object_object_add(inner.get(), "errorType", json_object_new_int(GetErrorType(errorCode)));
    // Adding hands details over to inner, so it must not be released separately.
    json_object_object_add(inner.get(), "errorDetails", details);
    // The outer object takes over the inner one: "error" comes last.
    json_object_object_add(outer.get(), "error", inner.release());
    // For brand VORSK, an event with errorValue "7" and an error member with errorCode "3.1" ends
    // as event, brandId, then error holding errorCode, errorType 1 and errorDetails with
    // errorValue "7".
    std::string message = json_object_to_json_string(outer.get());
    LOG_INFO("RepetFLag=%d: publishMsg=%s", 0, message.c_str());
    storeOrPublishMsg(message.c_str());
    return 0;
}
