/*
 * Builds a copy of a text that holds valid UTF-8 only: a checker measures the sequence at the
 * current position, and the copy loop either keeps it whole or writes '?' for one byte and tries
 * again at the next.
 */
#include "dbus/utf8_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Length of the valid sequence at text (1 to 4), or 0 when it is not valid UTF-8
// (overlong forms, surrogates and code points above 0x10FFFF are invalid, as for the bus).
size_t validSequenceLength(const unsigned char* text, size_t left)
{
    unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    size_t length;
    uint32_t codePoint;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // Tested before the continuation bytes are read, so a sequence cut off by the end of the text
    // is refused.
    if (left < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        codePoint = codePoint << 6 | (text[i] & 0x3F);
    }
    // Smallest code point per length: C0 AF decodes to 0x2F, below 0x80, and is refused as
    // overlong.
    static constexpr uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < minimum[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string cleanUtf8(const char* text)
{
    std::string result;
    if (text == nullptr)
        return result;
    size_t left = std::strlen(text);
    auto bytes = reinterpret_cast<const unsigned char*>(text);
    result.reserve(left);
    while (left > 0) {
        size_t length = validSequenceLength(bytes, left);
        if (length == 0) {
            result += '?';
            length = 1;
        } else {
            result.append(reinterpret_cast<const char*>(bytes), length);
        }
        bytes += length;
        left -= length;
    }
    return result;
}
