/*
 * Runs topicMatches over a table of filters and topics, where each row fixes one rule of MQTT
 * wildcard matching.
 */
#include "mqtt/topic_match.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
    const char* filter;
    const char* topic;
    bool matches;
};

TEST(PahoTopicMatch, WildcardsFollowMqttRules)
{
    // Matching goes level by level, not by characters: jobs/# must not take jobsx, although the
    // text begins the same. A + stands for exactly one level, so a/+ does not match a, while #
    // stands for any number of levels including none.
    const MatchCase cases[] = {
        {"$aws/things/D_B/shadow/update/delta", "$aws/things/D_B/shadow/update/delta", true},
        {"$aws/things/D_B/shadow/update/delta", "$aws/things/D_B/shadow/update", false},
        {"$aws/things/D_B/shadow/update", "$aws/things/D_B/shadow/update/delta", false},
        {"$aws/things/D_B/jobs/#", "$aws/things/D_B/jobs/notify-next", true},
        {"$aws/things/D_B/jobs/#", "$aws/things/D_B/jobs/j1/get/accepted", true},
        {"$aws/things/D_B/jobs/#", "$aws/things/D_B/jobs", true}, // "#" also covers the parent
        {"$aws/things/D_B/jobs/#", "$aws/things/D_B/jobsx", false},
        {"$aws/things/D_B/jobs/#", "$aws/things/OTHER/jobs/x", false},
        {"a/+/c", "a/b/c", true},
        {"a/+/c", "a//c", true}, // an empty level is a level
        {"a/+/c", "a/b/x/c", false},
        {"a/+", "a", false},
        {"+/+", "a/b", true},
        {"+", "a/b", false},
        {"#", "any/topic/at/all", true},
        {"a/b", "a/bb", false},
        {"a/b#", "a/b/c", false}, // a wildcard counts only as a whole level
        {"a/+b", "a/xb", false},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(mqtt::topicMatches(c.filter, c.topic), c.matches) << c.filter << " vs " << c.topic;
}

} // namespace
