// The persistent run-time counter and its two files.
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "services/run_time_counter.h"

namespace {

// Points the run-time counter at two files in a temporary folder of its own, so each test decides
// what is stored before the first count. Resetting the counter makes it forget its value and read
// the files at the next update. Teardown restores the default paths before it removes the files
// and the folder.
class RunTimeCounterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/runtime_XXXXXX";
        folder = mkdtemp(pattern);
        path = folder + "/slpmsRunTime.txt";
        backup = folder + "/slpmsRunTimeBackup.txt";
        setRunTimeCounterPaths(path.c_str(), backup.c_str());
        resetRunTimeCounter();
    }
    void TearDown() override
    {
        setRunTimeCounterPaths(nullptr, nullptr);
        resetRunTimeCounter();
        unlink(path.c_str());
        unlink(backup.c_str());
        rmdir(folder.c_str());
    }
    static std::string read(const std::string& file)
    {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string folder, path, backup;
};

TEST_F(RunTimeCounterTest, FirstCountAddsTheStoredValue)
{
    // The main file is used if it starts with digits, otherwise the backup, otherwise zero.
    // "12abc" gives 12 and then 13, although the backup says 99; "x5" has no leading digits, so
    // the backup's 7 becomes 8. Both files must end up with the result.
    struct Case {
        const char* first;  // nullptr: no file
        const char* second; // nullptr: no file
        const char* result;
    };
    const Case cases[] = {
        {"", "41", "42"},        {"17", nullptr, "18"}, {nullptr, nullptr, "1"},
        {"12abc", "99", "13"},   {"x5", "7", "8"},      {"4294967294", nullptr, "4294967295"},
    };
    for (const Case& c : cases) {
        unlink(path.c_str());
        unlink(backup.c_str());
        // Without this reset the counter would go on from the previous case instead of reading the
        // new files.
        resetRunTimeCounter();
        if (c.first != nullptr)
            std::ofstream(path) << c.first;
        if (c.second != nullptr)
            std::ofstream(backup) << c.second;
        updateRunTimeCounter();
        EXPECT_EQ(read(path), c.result) << (c.first ? c.first : "-");
        EXPECT_EQ(read(backup), c.result) << (c.first ? c.first : "-");
    }
}

TEST_F(RunTimeCounterTest, LaterCountsDoNotReadTheFilesAgain)
{
    std::ofstream(path) << "10";
    updateRunTimeCounter();
    std::ofstream(path) << "500"; // changed behind its back
    updateRunTimeCounter();
    // 10 is read once and counted to 11, then to 12 from memory. Reading the file again would have
    // given 501.
    EXPECT_EQ(read(path), "12");
    EXPECT_EQ(getRunTimeCount(), 12u);
}

} // namespace
