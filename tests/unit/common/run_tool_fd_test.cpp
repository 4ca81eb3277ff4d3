#include "emulator.h"
#include "run_tool.h"
#include "unique_fd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A tool's output written straight into a file, no shell in between; its errors kept apart.
TEST(RunTool, OutputGoesIntoTheCallersFileAndErrorsApart)
{
    char pattern[] = "/tmp/run_tool_fd_XXXXXX";
    std::string folder = mkdtemp(pattern);
    std::string path = folder + "/out.txt";
    {
        UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ASSERT_TRUE(file.valid());
        std::string errors;
        EXPECT_EQ(runToolToFd({"/bin/sh", "-c", "printf 'line 1\\nline 2\\n'; echo oops >&2; exit 4", "x"}, file.get(),
                              &errors, 3),
                  4);
        EXPECT_EQ(errors, "oop");
        EXPECT_EQ(runToolToFd({"/bin/echo", "$HOME;", "*"}, file.get()), 0);
        // Emulator limit: qemu-user runs posix_spawn's vfork as a plain fork, so a failed exec shows
        // as exit status 127 there.
        EXPECT_EQ(runToolToFd({"/nonexistent/tool"}, file.get()), emulator::active() ? 127 : toolNotStarted);
        EXPECT_EQ(runToolToFd({"/bin/echo"}, -1), toolNotStarted);
    }
    EXPECT_EQ(contents(path), "line 1\nline 2\n$HOME; *\n");
    unlink(path.c_str());
    rmdir(folder.c_str());
}

} // namespace
