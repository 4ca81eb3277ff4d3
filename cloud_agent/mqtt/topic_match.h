// MQTT topic-filter matching for routing received messages to their subscription handler.
#pragma once

#include <string_view>

namespace mqtt {

// True when topic matches filter: "+" stands for exactly one level (which may be empty), a final
// "#" for any number of levels, including none ("a/#" matches "a"). Wildcards count only as a
// whole level.
bool topicMatches(std::string_view filter, std::string_view topic);

} // namespace mqtt
