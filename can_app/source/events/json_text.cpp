/*
 * Makes a length-limited outside text fit for a JSON string by measuring it, repairing its UTF-8
 * and then escaping byte by byte.
 */
#include "events/json_text.h"

#include "dbus/utf8_text.h"

#include <cstdio>

std::string jsonText(const char* text, size_t maxLength)
{
    std::string out;
    if (text == nullptr) {
        return out;
    }
    size_t length = 0;
    while (length < maxLength && text[length] != '\0') {
        ++length;
    }
    // Invalid UTF-8 is replaced the same way the bus sender does it.
    const std::string clean = cleanUtf8(std::string(text, length).c_str());
    for (const char c : clean) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and be escaped as a
        // control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}
