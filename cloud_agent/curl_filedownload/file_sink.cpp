/*
 * Moves transfer bodies between libcurl-sized pieces and files. The sink's handler writes a piece
 * and then asks the hook; the source's reader fills a buffer and then asks the hook. Both lambdas
 * capture this, so the object must stay in place until the transfer ends.
 */
#include "curl_filedownload/file_sink.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace http {

FileSink::FileSink(const std::string& path, PieceHook hook)
    : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)), hook_(std::move(hook))
{
}

BodyHandler FileSink::handler()
{
    return [this](std::string_view piece) {
        const char* data = piece.data();
        size_t left = piece.size();
        // write() may take only part: of 1000 bytes it may accept 600, and the next round offers
        // the remaining 400.
        while (left > 0) {
            ssize_t done = write(fd_.get(), data, left);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                failed_ = true;
                return false;
            }
            data += done;
            left -= static_cast<size_t>(done);
            written_ += static_cast<uint64_t>(done);
        }
        ++pieces_;
        return !hook_ || hook_(piece.size());
    };
}

bool FileSink::finish()
{
    if (!fd_.valid())
        return false;
    // fd_ gives up the descriptor first, so it is closed only once and a second finish() returns
    // false.
    int fd = fd_.release();
    bool closed = close(fd) == 0;
    return closed && !failed_;
}

FileSource::FileSource(const std::string& path, PieceHook hook)
    : fd_(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)), hook_(std::move(hook))
{
    struct stat info {};
    // Opening a directory for reading succeeds, so the type is checked here; a rejected file
    // leaves size_ at -1.
    if (fd_.valid() && (fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)))
        fd_.reset();
    if (fd_.valid())
        size_ = static_cast<int64_t>(info.st_size);
}

void FileSource::attachTo(Request& request)
{
    request.method = "PUT";
    request.uploadSize = size_;
    request.upload = [this](char* buffer, size_t size) { return read(buffer, size); };
}

long FileSource::read(char* buffer, size_t size)
{
    ssize_t got;
    do {
        got = ::read(fd_.get(), buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return -1;
    // The hook also runs at the end of the file, with 0 bytes.
    if (hook_ && !hook_(static_cast<size_t>(got)))
        return -1;
    return static_cast<long>(got);
}

} // namespace http
