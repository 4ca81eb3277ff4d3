// The default of every member of a sink struct: does nothing and answers the zero value of its
// result (false, 0), so lower code may call an unwired sink. Its type comes from the member:
//     bool (*fileReceiveActive)() = sinkdefault::nothing;
#pragma once

namespace sinkdefault {

template <typename Result, typename... Args>
Result nothing(Args...)
{
    return Result();
}

} // namespace sinkdefault
