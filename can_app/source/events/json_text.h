// Texts from outside (serial number, store id, menu names, the OQS oil type, versions, dates)
// go into event texts through here, so every text sent is valid JSON and valid UTF-8.
#pragma once

#include <cstddef>
#include <string>

// `text` (at most maxLength bytes, stopping at a zero byte) as the inside of a JSON string:
// quote, backslash and control characters escaped, bytes that are not valid UTF-8 replaced by
// "?" (as the bus sender does). Printable ASCII and valid UTF-8 stay byte-identical.
std::string jsonText(const char* text, size_t maxLength = std::string::npos);
