// Zip archives that the panel writes of files it collects (agent backups, exports): every entry a
// regular file, Deflate-compressed at the default level, dated 1980-01-01 00:00:00 (local time,
// the earliest date a zip entry can carry, so archives of the same files compare equal), mode
// 0644, names in UTF-8. The writer adds no directory entries of its own.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct archive;

namespace core {

// A failure of the archive library; what() is its own text.
struct ZipError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ZipWriter {
 public:
  // Writes the archive to `fd`, which stays the caller's to close. Throws ZipError.
  explicit ZipWriter(int fd);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts an entry named `name` ("/" between components) that will hold `size` bytes.
  void start_entry(std::string_view name, std::uint64_t size);
  // Adds bytes to the entry just started; all of them together must be its `size`.
  void write_data(std::string_view bytes);
  // start_entry and write_data in one.
  void add_file(std::string_view name, std::string_view bytes);
  // Writes the central directory and flushes everything to the descriptor. Nothing may be added
  // afterwards.
  void finish();

 private:
  [[noreturn]] void fail() const;
  struct archive* a_;
  bool finished_ = false;
  void* heap_pin_ = nullptr;
};

}  // namespace core
