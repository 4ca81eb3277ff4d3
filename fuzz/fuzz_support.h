// Shared pieces of the fuzz targets: a private temporary folder per process (removed at exit),
// a reader that takes typed values off the input, and small file helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace fuzz {

// The process's own folder under /tmp; everything a target writes lies below it.
class TempRoot {
public:
    TempRoot()
    {
        char pattern[] = "/tmp/gateway_fuzz_XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path_ = pattern;
        if (path_.empty())
            std::abort();
    }
    ~TempRoot()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Removes everything inside the folder, keeping the folder.
inline void emptyFolder(const std::string& folder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

// A new file each time (removed first): rewriting a file in place makes the file system flush
// it at every close, which costs more than the input itself.
inline void writeFile(const std::string& path, std::string_view content)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    unlink(path.c_str());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file in memory only, named by its /proc/self/fd path, for readers that take a path.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("fuzz_input", MFD_CLOEXEC))
    {
        if (fd_ < 0)
            std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& set(std::string_view content)
    {
        if (ftruncate(fd_, 0) != 0 || pwrite(fd_, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size()))
            std::abort();
        return path_;
    }
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// Takes values off the front of the input; past its end every value is 0 or empty.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    size_t left() const { return size_ - at_; }

    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16()
    {
        uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    uint32_t u32()
    {
        uint32_t low = u16();
        return low | (static_cast<uint32_t>(u16()) << 16);
    }
    // At most `count` bytes.
    std::string_view bytes(size_t count)
    {
        count = count < left() ? count : left();
        std::string_view out(reinterpret_cast<const char*>(data_ + at_), count);
        at_ += count;
        return out;
    }
    // The text up to the next separator byte (taken, not returned), or the rest.
    std::string_view text(char separator = '\0')
    {
        size_t end = at_;
        while (end < size_ && data_[end] != static_cast<uint8_t>(separator))
            ++end;
        std::string_view out(reinterpret_cast<const char*>(data_ + at_), end - at_);
        at_ = end < size_ ? end + 1 : end;
        return out;
    }
    std::string_view rest() { return bytes(left()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A name the file system takes as one entry of the folder.
inline bool plainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos && name.size() < 200;
}

// A C string of the text: it ends at the text's first NUL, as every C caller would see it.
inline std::string cText(std::string_view text)
{
    return std::string(text.substr(0, text.find('\0')));
}

} // namespace fuzz
