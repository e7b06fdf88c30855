#pragma once
// An open file, closed when the last owner lets go of it.

#include <cstdint>
#include <string>
#include <system_error>

#include "common/expected.hpp"

namespace qor::platform {

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.release()) {}
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int native() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens an existing file for reading.
Expected<FileHandle, std::error_code> open_for_read(const std::string& path);

// Sends up to `count` bytes of `file` from `offset` to the socket `sock` without copying them
// through the program. Returns the bytes sent (0 at end of file), advancing `offset`, or
// the error; `would_block` is set when the socket is full and nothing was sent.
Expected<std::size_t, std::error_code> send_file_some(int sock, const FileHandle& file,
                                                      std::uint64_t& offset, std::size_t count,
                                                      bool& would_block);

}  // namespace qor::platform

namespace qor::platform {

// Reads exactly `len` bytes at `offset` into `out` (fewer only at the end of the file).
std::error_code read_at(const FileHandle& file, std::uint64_t offset, std::size_t len,
                        std::string& out);

}  // namespace qor::platform
