/*
 * Holds texts in memory, oldest first, within a count and a byte limit.
 */
#include "dataBase/pending_events.h"

#include "log.h"

void PendingEvents::push(std::string text)
{
    // The emptiness test ends the loop for a text larger than maxBytes, which is then queued
    // alone.
    while (!texts_.empty() && (texts_.size() >= maxTexts || bytes_ + text.size() > maxBytes)) {
        bytes_ -= texts_.front().size();
        texts_.pop_front();
        ++dropped_;
        LOG_ERROR("offline store unavailable and its waiting queue full: oldest event dropped (%llu dropped)",
                  static_cast<unsigned long long>(dropped_));
    }
    bytes_ += text.size();
    texts_.push_back(std::move(text));
}

bool PendingEvents::flush(const std::function<bool(const std::string&)>& store)
{
    while (!texts_.empty()) {
        // Removed only once accepted, so a refusal keeps this text and its followers in order.
        if (!store(texts_.front()))
            return false;
        bytes_ -= texts_.front().size();
        texts_.pop_front();
    }
    return true;
}

void PendingEvents::clear()
{
    texts_.clear();
    bytes_ = 0;
    dropped_ = 0;
}
