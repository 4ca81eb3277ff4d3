// Decimal values of texts from files, databases and messages, the same on 32 and 64 bits.
#pragma once

#include <climits>
#include <cstdlib>

// The value strtol reads (leading blanks, a sign, digits; 0 without digits), held within int: a
// number past INT_MAX or INT_MIN gives that limit. atoi instead wraps it on 64 bits and clamps
// it to LONG_MAX, a different number, on 32 bits.
inline int decimalInt(const char* text)
{
    if (text == nullptr)
        return 0;
    const long long value = std::strtoll(text, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}
