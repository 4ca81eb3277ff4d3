// Guards the host for the whole test program: no test may leave a store file in the folder the
// program was started in (the build tree), nor a named semaphore of its own in /dev/shm.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The files a canbridge store makes next to the program when a test forgets its own folder.
constexpr const char* kStoreFiles[] = {"canlog.db", "canlog.db-journal", "canlog.db.damaged"};

class HostHygiene : public testing::Environment {
public:
    void SetUp() override
    {
        char folder[PATH_MAX];
        if (getcwd(folder, sizeof folder) != nullptr)
            startFolder_ = folder;
        for (const char* name : kStoreFiles)
            before_[name] = stamp(startFolder_ + "/" + name);
    }

    void TearDown() override
    {
        if (startFolder_.empty())
            return;
        for (const char* name : kStoreFiles) {
            EXPECT_EQ(stamp(startFolder_ + "/" + name), before_[name])
                << "a test wrote " << name << " into " << startFolder_ << " instead of its own folder";
        }
        // Semaphore names of this process's tests carry its pid.
        const std::string pid = std::to_string(getpid());
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.find(pid) != std::string::npos) << "left in /dev/shm: " << name;
        }
    }

private:
    // Size and change time, or "" when the file does not exist.
    static std::string stamp(const std::string& path)
    {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0)
            return "";
        return std::to_string(info.st_size) + "@" + std::to_string(info.st_ctim.tv_sec) + "." +
               std::to_string(info.st_ctim.tv_nsec);
    }

    std::string startFolder_;
    std::map<std::string, std::string> before_;
};

const testing::Environment* const hygiene = testing::AddGlobalTestEnvironment(new HostHygiene);

} // namespace
