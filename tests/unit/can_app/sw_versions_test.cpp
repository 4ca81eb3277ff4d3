// Board software-version fragments.
#include "model/sw_versions.h"
#include "model_test_support.h"

#include <string>
#include <vector>

namespace {

using modeltest::ModelTest;

TEST_F(ModelTest, BoardVersionFragments)
{
    const uint8_t version[3] = {12, 3, 45};
    const uint8_t small[3] = {5, 1, 2};
    const uint8_t zero[3] = {0, 0, 0};
    sendBoardSwVersionToCloud(0, 1, version);
    sendBoardSwVersionToCloud(0, 6, zero);
    sendBoardSwVersionToCloud(0, 6, version);
    sendBoardSwVersionToCloud(0, 8, zero);
    sendBoardSwVersionToCloud(0, 8, small);
    sendBoardSwVersionToCloud(2, 2, version);
    sendBoardSwVersionToCloud(1, 2, small);
    sendBoardSwVersionToCloud(3, 3, small);
    sendBoardSwVersionToCloud(4, 4, version);
    sendBoardSwVersionToCloud(5, 5, small);
    sendBoardSwVersionToCloud(6, 7, small);
    sendBoardSwVersionToCloud(1, 0, small); // no fragment
    sendBoardSwVersionToCloud(1, 9, small);
    const std::string sw = "{\"state\":{\"reported\":{\"softwareVersion\":{";
    const std::string pot = sw + "\"frypots\": {\"frypotId";
    const std::vector<std::string> expected = {
        sw + "\"FIBSWVersion\": \"12.03.045\"}}}}",
        sw + "\"OQSSWVersion\": \"NA\"}}}}",
        sw + "\"OQSSWVersion\": \"12.03.045\"}}}}",
        sw + "\"IOBSWVersion\": \"NA\"}}}}",
        sw + "\"IOBSWVersion\": \"05.01.002\"}}}}",
        pot + "2\": {\"UIBSWVersion\": \"12.03.045\"}}}}}}",
        pot + "1\": {\"UIBSWVersion\": \" 5.01.002\"}}}}}}",
        pot + "3\": {\"SIBSWVersion\": \"05.01.002\"}}}}}}",
        pot + "4\": {\"SIBSWVersion\": \"12.03.045\"}}}}}}",
        pot + "5\": {\"VIBSWVersion\": \"05.01.002\"}}}}}}",
        pot + "6\": {\"BIBSWVersion\": \"05.01.002\"}}}}}}",
    };
    EXPECT_EQ(sent, expected);
    for (const std::string& text : sent) {
        EXPECT_TRUE(modeltest::isJson(text)) << text;
    }
}

} // namespace
