#include "core/zip_writer.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/utf8.hpp"

namespace core {
namespace {

// 1980-01-01 00:00:00 local time: zip stores local dates, and this is the first one it can hold.
time_t zip_epoch() {
  std::tm tm{};
  tm.tm_year = 80;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

ZipWriter::ZipWriter(int fd) : a_(archive_write_new()) {
  if (!a_) throw ZipError("out of memory");
  if (archive_write_set_format_zip(a_) != ARCHIVE_OK ||
      archive_write_set_format_option(a_, "zip", "compression", "deflate") != ARCHIVE_OK ||
      archive_write_set_format_option(a_, "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
      // Whole blocks for speed, but no padding after the end of the archive.
      archive_write_set_bytes_per_block(a_, 64 * 1024) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a_, 1) != ARCHIVE_OK || archive_write_open_fd(a_, fd) != ARCHIVE_OK) {
    std::string why = archive_error_string(a_) ? utf8_lossy(archive_error_string(a_)) : "cannot open zip writer";
    archive_write_free(a_);
    throw ZipError(why);
  }
}

ZipWriter::~ZipWriter() {
  // A writer given up half-way is freed without writing a central directory.
  if (!finished_) archive_write_fail(a_);
  archive_write_free(a_);
  std::free(heap_pin_);
}

void ZipWriter::fail() const {
  const char* s = archive_error_string(a_);
  throw ZipError(s ? utf8_lossy(s) : std::string("unknown archive error"));
}

void ZipWriter::start_entry(std::string_view name, std::uint64_t size) {
  static const time_t epoch = zip_epoch();
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
  if (!entry) throw ZipError("out of memory");
  archive_entry_set_pathname_utf8(entry.get(), std::string(name).c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  archive_entry_set_mtime(entry.get(), epoch, 0);
  if (archive_write_header(a_, entry.get()) != ARCHIVE_OK) fail();
  // The compressor's state (about 256 KiB) is made for each entry and freed after it. Freed at the
  // top of the heap, it would be handed back to the system and asked for again every time, which
  // costs more than the compression of small files: one block taken after the first state keeps
  // the heap from shrinking under it, and the next entries reuse its space.
  if (!heap_pin_) heap_pin_ = std::malloc(64 * 1024);
}

void ZipWriter::write_data(std::string_view bytes) {
  while (!bytes.empty()) {
    la_ssize_t n = archive_write_data(a_, bytes.data(), bytes.size());
    if (n < 0) fail();
    if (n == 0) throw ZipError("the archive accepted no more data");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void ZipWriter::add_file(std::string_view name, std::string_view bytes) {
  start_entry(name, bytes.size());
  write_data(bytes);
}

void ZipWriter::finish() {
  if (finished_) return;
  finished_ = true;
  if (archive_write_close(a_) != ARCHIVE_OK) fail();
}

}  // namespace core
