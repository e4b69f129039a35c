// An archive the panel hands to the user (agent backups, memory exports): written private under a
// temporary name beside its final one and renamed into place only when complete, so whatever lies
// at the final name (a file, a link planted by someone else) is replaced, never written through,
// and a failure leaves nothing behind.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "core/zip_writer.hpp"

namespace commands {

class PendingZip {
 public:
  // Opens the temporary file; fails with "创建 zip 失败: <cause>".
  explicit PendingZip(std::filesystem::path target);
  ~PendingZip();
  PendingZip(const PendingZip&) = delete;
  PendingZip& operator=(const PendingZip&) = delete;

  core::ZipWriter& zip() { return *zip_; }

  // Finishes the archive and renames it onto the target ("完成 zip 失败: <cause>" when that
  // fails); returns the target's path as text.
  std::string commit();

 private:
  std::filesystem::path target_;
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
  std::optional<core::ZipWriter> zip_;
};

}  // namespace commands
