// A short text written by one thread and read by others: always replaced and read whole.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

class SharedText {
public:
    // capacity counts the terminator of the original fixed buffer: at most capacity - 1 characters.
    explicit SharedText(size_t capacity) : capacity_(capacity) {}
    SharedText(const SharedText&) = delete;
    SharedText& operator=(const SharedText&) = delete;

    void set(std::string_view value)
    {
        std::string cut(value.substr(0, capacity_ - 1));
        std::lock_guard<std::mutex> lock(mutex_);
        value_.swap(cut);
    }
    std::string get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }

private:
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::string value_;
};
