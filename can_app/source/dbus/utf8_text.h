// The bus library aborts the process on text that is not valid UTF-8; such bytes are replaced.
#pragma once

#include <string>

// The text with every byte that does not start or continue a valid UTF-8 sequence replaced by '?'.
std::string cleanUtf8(const char* text);
