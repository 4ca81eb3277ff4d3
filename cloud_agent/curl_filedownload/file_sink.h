// Files as the body of a transfer: a reply written into a file, an upload read from one.
#pragma once

#include "curl_filedownload/http_transport.h"
#include "unique_fd.h"

#include <cstdint>
#include <functional>
#include <string>

namespace http {

// Called after each piece has gone to or come from the file, with its size; false stops the
// transfer (a pacing pause or a stop request lives here).
using PieceHook = std::function<bool(size_t pieceBytes)>;

// Writes a reply body into a file, created or truncated; never opened through a link.
class FileSink {
public:
    explicit FileSink(const std::string& path, PieceHook hook = {});
    bool isOpen() const { return fd_.valid(); }
    // The body handler for Transport::perform; it refuses a piece the file did not take whole.
    BodyHandler handler();
    // Closes the file; false when a write or the close failed.
    bool finish();
    uint64_t bytesWritten() const { return written_; }
    uint64_t pieces() const { return pieces_; }

private:
    UniqueFd fd_;
    PieceHook hook_;
    uint64_t written_ = 0;
    uint64_t pieces_ = 0;
    bool failed_ = false;
};

// Reads an upload from a regular file; never opened through a link.
class FileSource {
public:
    explicit FileSource(const std::string& path, PieceHook hook = {});
    bool isOpen() const { return fd_.valid(); }
    int64_t size() const { return size_; }
    // Sets the request's upload source and size; the source must outlive the transfer.
    void attachTo(Request& request);

private:
    long read(char* buffer, size_t size);

    UniqueFd fd_;
    PieceHook hook_;
    int64_t size_ = -1;
};

} // namespace http
