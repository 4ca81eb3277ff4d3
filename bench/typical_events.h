// Texts in the shapes canbridge sends most (envelope events and a shadow fragment), shared by the
// agent's benchmarks.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> typicalEvents()
{
    return {
        R"({"serialNumber":"SIM0001","brandId":"BRANVIK","event":"frypotStatus","logData":"0,4711,1700000000,1,2,350,348,1,0,95,12,0"})",
        R"({"serialNumber":"SIM0001","brandId":"BRANVIK","event":"cooking","logData":"8,4711,1700000000,1,FRIES,180,175,1,0"})",
        R"({"serialNumber":"SIM0001","brandId":"BRANVIK","event":"health","logData":"5,4711,1700000000"})",
        R"({"state":{"reported":{"softwareVersion":{"UIBSWVersion":"1.2.3","FIBSWVersion":"4.5.6"}}}})",
    };
}
