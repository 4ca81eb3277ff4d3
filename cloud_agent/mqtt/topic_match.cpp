#include "mqtt/topic_match.h"

namespace mqtt {
namespace {

// Splits off the first level of text; text keeps the rest, or becomes empty at the last level.
std::string_view nextLevel(std::string_view& text, bool& more)
{
    size_t slash = text.find('/');
    std::string_view level = text.substr(0, slash);
    more = slash != std::string_view::npos;
    text = more ? text.substr(slash + 1) : std::string_view{};
    return level;
}

} // namespace

bool topicMatches(std::string_view filter, std::string_view topic)
{
    bool filterMore = true;
    bool topicMore = true;
    while (filterMore) {
        std::string_view want = nextLevel(filter, filterMore);
        if (want == "#" && !filterMore)
            return true;
        if (!topicMore)
            return false;
        std::string_view have = nextLevel(topic, topicMore);
        if (want != "+" && want != have)
            return false;
    }
    return !topicMore;
}

} // namespace mqtt
