// Events whose insert into log.db failed (full disk, I/O error, busy time-out) wait here, in
// their order, until the store takes them again. Bounded: the oldest make room for new ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class PendingEvents {
public:
    static constexpr size_t maxTexts = 1000;
    static constexpr size_t maxBytes = 2 * 1024 * 1024;

    bool empty() const { return texts_.empty(); }
    size_t size() const { return texts_.size(); }
    size_t bytes() const { return bytes_; }
    uint64_t dropped() const { return dropped_; }

    // Appends; when full, the oldest texts are dropped (each drop logged with the count so far).
    void push(std::string text);
    // Hands the texts to store oldest first and removes each one it took; stops at the first
    // one it refuses. True when none is left.
    bool flush(const std::function<bool(const std::string&)>& store);
    void clear();

private:
    std::deque<std::string> texts_;
    size_t bytes_ = 0;
    uint64_t dropped_ = 0;
};
