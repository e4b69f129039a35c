// The self-contained archive install. Everything that comes from the download source is
// distrusted until checked: addresses must be https (plain http only to this machine), the
// manifest's version must be a plain version text before it names a file, the archive must match
// the digest the manifest gives, and unpacking refuses members that would land outside the
// install folder. The archive is unpacked beside the install folder and swapped in only when it
// is complete, so a failed install leaves the previous one working.
#include "commands/install/standalone.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "commands/config/version_policy.hpp"
#include "commands/install/job.hpp"
#include "commands/install/upgrade.hpp"
#include "commands/panel/panel.hpp"
#include "commands/panel/sys_paths.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/limits.hpp"
#include "core/utf8.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

constexpr auto kManifestTimeout = std::chrono::seconds(10);
constexpr auto kDownloadTimeout = std::chrono::seconds(600);
constexpr std::size_t kManifestMaxBytes = 1 << 20;
constexpr std::string_view kExtension = "tar.gz";

std::mutex g_waits_mutex;
std::optional<StandaloneRetryWaits> g_waits;

StandaloneRetryWaits retry_waits() {
  std::lock_guard<std::mutex> lock(g_waits_mutex);
  return g_waits.value_or(StandaloneRetryWaits{});
}

// The install's error text, thrown from any step and turned into the result at the top.
struct InstallFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(std::string text) { throw InstallFailure(text); }

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }
std::string errno_text(int err) { return core::error_text(std::error_code(err, std::generic_category())); }

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  if (host.rfind("127.", 0) != 0) return false;
  return host.find_first_not_of("0123456789.") == std::string::npos;
}

// Code is fetched over https only; plain http is accepted for this machine (local mirrors, tests).
bool allowed_address(const std::string& url) {
  const std::string lower = core::ascii_lower(url.substr(0, 8));
  if (lower.rfind("https://", 0) == 0) return core::url_host(url).has_value();
  if (lower.rfind("http://", 0) != 0) return false;
  auto host = core::url_host(url);
  return host && is_loopback_host(*host);
}

std::string hex(const unsigned char* data, unsigned len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xf]);
  }
  return out;
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The archive's digest as the manifest gives it: `sha256` either names the one archive's digest,
// or maps archive file names (or platform words) to digests.
std::optional<std::string> manifest_digest(const json& manifest, const std::string& file_name,
                                           std::string_view platform) {
  auto it = manifest.find("sha256");
  if (it == manifest.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (!it->is_object()) return std::nullopt;
  for (const std::string& key : {file_name, std::string(platform)}) {
    auto entry = it->find(key);
    if (entry != it->end() && entry->is_string()) return entry->get<std::string>();
  }
  return std::nullopt;
}

// A scratch folder of our own (0700) that is removed with everything in it when the install ends.
class ScratchDir {
 public:
  explicit ScratchDir(const fs::path& pattern) {
    std::string buf = pattern.native();
    if (::mkdtemp(buf.data()) == nullptr) {
      error_ = errno;
      return;
    }
    path_ = buf;
  }
  ~ScratchDir() { discard(); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  int error() const { return error_; }
  const fs::path& path() const { return path_; }
  void discard() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    path_.clear();
  }

 private:
  fs::path path_;
  int error_ = 0;
};

// ---- download -----------------------------------------------------------------------------------

struct Sha256 {
  Sha256() : ctx(EVP_MD_CTX_new()) {
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256 unavailable");
  }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data) { EVP_DigestUpdate(ctx, data.data(), data.size()); }
  std::string hex_digest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    return hex(out, len);
  }
  EVP_MD_CTX* ctx;
};

enum class AttemptEnd { Done, Retry, Stop };

struct AttemptResult {
  AttemptEnd end = AttemptEnd::Retry;
  std::string error;   // the last error when not Done
  std::string digest;  // the archive's sha256 when Done
};

std::string size_text(const std::optional<std::string>& length_header, std::uint64_t& total) {
  total = 0;
  if (length_header && !length_header->empty() &&
      length_header->find_first_not_of("0123456789") == std::string::npos && length_header->size() < 20) {
    total = std::stoull(*length_header);
  }
  if (total == 0) return "未知大小";
  return fmt::format("{:.0f}MB", static_cast<double>(total) / 1048576.0);
}

// One attempt: the archive streamed into `file` chunk by chunk, hashed on the way.
AttemptResult download_once(const core::HttpClient& client, const std::string& url, const fs::path& file) {
  AttemptResult result;
  bool head_seen = false;
  int fd = -1;
  std::optional<std::string> local_error;
  std::uint64_t total = 0, written = 0;
  int last_percent = 15;
  Sha256 sha;

  auto open_file = [&]() -> bool {
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      local_error = "创建临时文件失败: " + errno_text(errno);
      return false;
    }
    return true;
  };
  auto begin = [&](const core::HttpResponse& head) -> bool {
    head_seen = true;
    emit_upgrade_log(fmt::format("下载中 ({})...", size_text(head.header("Content-Length"), total)));
    return open_file();
  };
  struct FdCloser {
    int& fd;
    ~FdCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};

  core::HttpRequest req;
  req.url = url;
  // The archive's own bytes: a transparently decoded body would no longer match its digest.
  req.headers = {{"Accept-Encoding", "identity"}};
  core::HttpResponse head;
  try {
    head = client.stream(req, [&](const core::HttpResponse& h, std::string_view chunk) {
      if (!h.ok()) return true;  // an error page's body is not wanted
      if (!head_seen && !begin(h)) return false;
      try {
        core::write_all(fd, chunk);
      } catch (const std::system_error& e) {
        local_error = "写入失败: " + core::error_text(e.code());
        return false;
      }
      sha.update(chunk);
      written += chunk.size();
      if (total > 0) {
        const int p = 15 + static_cast<int>(55 * written / total);
        if (p > last_percent) {
          last_percent = p;
          emit_upgrade_progress(std::min(p, 70));
        }
      }
      return true;
    });
  } catch (const core::HttpError& e) {
    if (head_seen) {
      result.error = fmt::format("下载中断: {}", e.what());
      emit_upgrade_log(fmt::format("下载流中断: {}", result.error));
    } else {
      result.error = fmt::format("standalone 下载失败: {}", e.what());
      emit_upgrade_log(fmt::format("下载请求失败: {}", e.what()));
    }
    return result;
  }

  if (!head.ok()) {
    result.error = fmt::format("standalone 下载失败 (HTTP {}): {}", core::status_text(head.status), core::mask_url(url));
    emit_upgrade_log(result.error);
    if (head.status >= 400 && head.status <= 499) result.end = AttemptEnd::Stop;
    return result;
  }
  if (!allowed_address(head.final_url)) {
    // Redirected to a plain http address elsewhere.
    result.error = fmt::format("standalone 下载失败: 仅支持 https 地址: {}", core::mask_url(head.final_url));
    result.end = AttemptEnd::Stop;
    return result;
  }
  // An empty body never reached the sink: the file is still made, and the digest check decides.
  if (!head_seen) begin(head);
  if (local_error) {
    result.error = *local_error;
    emit_upgrade_log(fmt::format("下载流中断: {}", result.error));
    return result;
  }
  const int closing = fd;
  fd = -1;
  const int synced = ::fsync(closing) == 0 ? 0 : errno;
  const int closed = ::close(closing) == 0 ? 0 : errno;
  if (synced || closed) {
    result.error = "刷新文件失败: " + errno_text(synced ? synced : closed);
    emit_upgrade_log(fmt::format("下载流中断: {}", result.error));
    return result;
  }
  result.end = AttemptEnd::Done;
  result.digest = sha.hex_digest();
  return result;
}

// ---- unpacking ----------------------------------------------------------------------------------

std::optional<StandaloneUnpackLimits> g_unpack_limits;

StandaloneUnpackLimits unpack_limits() {
  return g_unpack_limits.value_or(
      StandaloneUnpackLimits{core::limits::kStandaloneUnpackedBytes, core::limits::kStandaloneMembers});
}

struct ArchiveReader {
  ArchiveReader() : a(archive_read_new()) {}
  ~ArchiveReader() { archive_read_free(a); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  std::string error() const {
    const char* s = archive_error_string(a);
    return s ? core::utf8_lossy(s) : std::string("unknown archive error");
  }
  struct archive* a;
};

[[noreturn]] void refuse(std::string_view why, std::string_view member) {
  fail(fmt::format("解压失败: {}: {}", why, core::utf8_lossy(member)));
}

// A member name's components, "." and empty ones dropped; an absolute or climbing name is refused.
std::vector<std::string> member_components(std::string_view name, std::string_view shown) {
  if (!name.empty() && name.front() == '/') refuse("归档成员使用绝对路径", shown);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") refuse("归档成员路径含 \"..\"", shown);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Whether a symbolic link at `depth` folders below the root, pointing at `target`, stays inside the
// root wherever it is followed: relative, with ".." only before its first ordinary component, and
// never more of them than the link's depth.
bool link_target_stays_inside(std::string_view target, std::size_t depth) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t ups = 0;
  bool descended = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t slash = target.find('/', start);
    std::string_view part =
        target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      if (descended) return false;
      ++ups;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return ups <= depth;
}

class Unpacker {
 public:
  explicit Unpacker(fs::path root) : root_(std::move(root)) {}

  void run(const fs::path& archive_file) {
    ArchiveReader r;
    archive_read_support_filter_all(r.a);
    archive_read_support_format_tar(r.a);
    archive_read_support_format_gnutar(r.a);
    if (archive_read_open_filename(r.a, archive_file.c_str(), 1 << 16) != ARCHIVE_OK) fail("解压失败: " + r.error());
    for (;;) {
      struct archive_entry* entry = nullptr;
      int rc = archive_read_next_header(r.a, &entry);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) fail("解压失败: " + r.error());
      if (++members_ > unpack_limits().members) {
        fail(fmt::format("解压失败: 归档成员超过 {} 个", unpack_limits().members));
      }
      one_entry(r, entry);
    }
    // Folder modes last, so a read-only folder does not block its own contents; the owner keeps
    // write access so that the next install can remove it.
    for (auto it = dir_modes_.rbegin(); it != dir_modes_.rend(); ++it) ::chmod(it->first.c_str(), it->second | 0700);
  }

 private:
  // The member's place below the root with the archive's top folder stripped; nothing for the top
  // folder itself.
  std::optional<std::vector<std::string>> placed(std::string_view name) {
    auto parts = member_components(name, name);
    if (parts.size() <= 1) return std::nullopt;
    parts.erase(parts.begin());
    return parts;
  }

  // Creates the folders above a member as real folders; one that exists as a link or a file
  // would carry the member elsewhere.
  fs::path parent_of(const std::vector<std::string>& parts, std::string_view shown) {
    fs::path at = root_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      at /= parts[i];
      struct stat st{};
      if (::lstat(at.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) refuse("归档成员经过链接或文件", shown);
        continue;
      }
      if (errno != ENOENT || ::mkdir(at.c_str(), 0755) != 0) fail("解压失败: " + errno_text(errno));
    }
    return at;
  }

  // Makes room for a member that is no folder: an earlier member of the same name goes.
  void clear_place(const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) fail("解压失败: " + errno_text(EISDIR) + ": " + path_text(p.filename()));
    ::unlink(p.c_str());
  }

  void one_entry(ArchiveReader& r, struct archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    if (!raw) fail("解压失败: 归档成员没有名称");
    const std::string name(raw);
    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) refuse("归档包含设备或特殊文件", name);
    auto parts = placed(name);
    if (!parts) return;
    const fs::path dir = parent_of(*parts, name);
    const fs::path target = dir / parts->back();
    const mode_t mode = archive_entry_perm(entry) & 0777;

    if (hardlink) {
      auto source_parts = placed(hardlink);
      if (!source_parts) refuse("硬链接指向目录外", name);
      fs::path source = root_;
      for (std::size_t i = 0; i < source_parts->size(); ++i) {
        source /= (*source_parts)[i];
        struct stat st{};
        const bool last = i + 1 == source_parts->size();
        // Only to a regular file already unpacked, reached through real folders: a second name
        // for a symbolic link would resolve from another folder.
        if (::lstat(source.c_str(), &st) != 0 || (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))) {
          refuse("硬链接指向目录外", name);
        }
      }
      clear_place(target);
      if (::link(source.c_str(), target.c_str()) != 0) fail("解压失败: " + errno_text(errno));
      return;
    }
    switch (type) {
      case AE_IFDIR: {
        struct stat st{};
        if (::lstat(target.c_str(), &st) == 0) {
          if (!S_ISDIR(st.st_mode)) refuse("归档成员经过链接或文件", name);
        } else if (::mkdir(target.c_str(), 0700) != 0) {
          fail("解压失败: " + errno_text(errno));
        }
        dir_modes_.emplace_back(target, mode);
        return;
      }
      case AE_IFLNK: {
        const char* to = archive_entry_symlink(entry);
        if (!to || !link_target_stays_inside(to, parts->size() - 1)) {
          refuse("链接指向目录外", name + " -> " + (to ? to : ""));
        }
        clear_place(target);
        if (::symlink(to, target.c_str()) != 0) fail("解压失败: " + errno_text(errno));
        return;
      }
      default: {
        clear_place(target);
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) fail("解压失败: " + errno_text(errno));
        std::string why;
        const bool copied = copy_data(r, fd, why);
        const bool mode_ok = ::fchmod(fd, mode) == 0;
        const bool closed = ::close(fd) == 0;
        if (!copied) fail(why);
        if (!mode_ok || !closed) fail("解压失败: " + errno_text(errno));
        return;
      }
    }
  }

  // Writes the member's data to `fd`, counting every byte it takes on disk (holes of a sparse
  // member included) against the limit for the whole archive.
  bool copy_data(ArchiveReader& r, int fd, std::string& why) {
    std::uint64_t end = 0;
    for (;;) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int rc = archive_read_data_block(r.a, &buf, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) {
        why = "解压失败: " + r.error();
        return false;
      }
      const std::uint64_t block_end = static_cast<std::uint64_t>(offset) + size;
      if (block_end > end) {
        unpacked_ += block_end - end;
        end = block_end;
      }
      if (unpacked_ > unpack_limits().bytes) {
        why = fmt::format("解压失败: 解压后超过 {} MiB", unpack_limits().bytes / core::limits::kMiB);
        return false;
      }
      const char* p = static_cast<const char*>(buf);
      std::size_t left = size;
      off_t at = static_cast<off_t>(offset);
      while (left > 0) {
        const ssize_t n = ::pwrite(fd, p, left, at);
        if (n < 0) {
          if (errno == EINTR) continue;
          why = "解压失败: " + errno_text(errno);
          return false;
        }
        p += n;
        at += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    // A member that ends in a hole still has its full length.
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0) {
      why = "解压失败: " + errno_text(errno);
      return false;
    }
    return true;
  }

  fs::path root_;
  std::vector<std::pair<fs::path, mode_t>> dir_modes_;
  std::uint64_t members_ = 0;
  std::uint64_t unpacked_ = 0;
};

// Puts the unpacked folder in place of the install folder in one step; the previous install is
// removed only afterwards.
void swap_into_place(const fs::path& staging, const fs::path& install) {
  struct stat st{};
  if (::lstat(install.c_str(), &st) != 0) {
    if (::rename(staging.c_str(), install.c_str()) != 0) fail("创建安装目录失败: " + errno_text(errno));
    return;
  }
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) == 0) return;
  // A file system without the exchange: move the old install aside, then the new one in.
  fs::path aside = staging;
  aside += ".old";
  if (::rename(install.c_str(), aside.c_str()) != 0) fail("创建安装目录失败: " + errno_text(errno));
  if (::rename(staging.c_str(), install.c_str()) != 0) {
    const int err = errno;
    ::rename(aside.c_str(), install.c_str());
    fail("创建安装目录失败: " + errno_text(err));
  }
  std::error_code ec;
  fs::remove_all(aside, ec);
}

// Links the program into the first folder of the terminal's search path that allows it. Only a
// symbolic link is ever replaced; any other file there belongs to someone else.
void link_program(const fs::path& program, const fs::path& home) {
  for (const fs::path& link : {sys::place(sys::kUsrLocalBin) / "openclaw", home / "bin" / "openclaw"}) {
    std::error_code ec;
    if (!fs::is_directory(link.parent_path(), ec)) continue;
    const auto status = fs::symlink_status(link, ec);
    if (!ec && fs::exists(status)) {
      if (!fs::is_symlink(status)) continue;
      fs::remove(link, ec);
    }
    fs::create_symlink(program, link, ec);
    if (ec) continue;
    fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    emit_upgrade_log(fmt::format("symlink 已创建: {}", path_text(link)));
    return;
  }
}

std::string install(const std::string& requested, const std::optional<std::string>& override_base) {
  const auto config = standalone_config();
  if (!config || !config->enabled) fail("standalone 安装未启用");
  if (config->base_url.empty()) fail("standalone baseUrl 未配置");
  const auto home = core::home_dir();
  if (!home) fail("无法确定 standalone 安装目录");
  const fs::path install_dir = *home / ".openclaw-bin";

  emit_upgrade_log("📦 尝试 standalone 独立安装包（汉化版专属，自带 Node.js 运行时，无需 npm）");
  emit_upgrade_log("查询最新版本...");

  // Manifest.
  const std::string manifest_url = config->base_url + "/latest.json";
  if (!allowed_address(manifest_url)) {
    fail(fmt::format("standalone 清单获取失败: 仅支持 https 地址: {}", core::mask_url(manifest_url)));
  }
  std::optional<core::HttpClient> client;
  try {
    client.emplace(build_http_client_opt(kManifestTimeout, std::nullopt, true));
  } catch (const core::HttpError& e) {
    fail(fmt::format("HTTP 客户端创建失败: {}", e.what()));
  }
  core::HttpResponse resp;
  try {
    resp = client->request({.url = manifest_url, .max_body_bytes = kManifestMaxBytes});
  } catch (const core::HttpError& e) {
    fail(fmt::format("standalone 清单获取失败: {}", e.what()));
  }
  if (!resp.ok()) fail(fmt::format("standalone 清单不可用 (HTTP {})", core::status_text(resp.status)));
  if (!allowed_address(resp.final_url)) {
    fail(fmt::format("standalone 清单获取失败: 仅支持 https 地址: {}", core::mask_url(resp.final_url)));
  }
  json manifest;
  try {
    manifest = json::parse(resp.body);
  } catch (const json::exception& e) {
    fail(fmt::format("standalone 清单解析失败: {}", e.what()));
  }
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string()) {
    fail("standalone 清单缺少 version 字段");
  }
  const std::string version = manifest["version"].get<std::string>();
  // The version becomes part of a file name and an address.
  if (!valid_install_version(version)) {
    fail(fmt::format("standalone 清单不可用 (版本号无效: {})", core::utf8_lossy(version)));
  }
  if (requested != "latest" && !versions_match(version, requested)) {
    fail(fmt::format("standalone 版本 {} 与请求版本 {} 不匹配", version, requested));
  }

  // Where the archive lies.
  std::string base;
  if (override_base) {
    base = *override_base;
  } else if (auto it = manifest.find("base_url"); it != manifest.end() && it->is_string()) {
    base = it->get<std::string>();
  } else {
    base = fmt::format("{}/{}", config->base_url, version);
  }
  const std::string platform(standalone_platform_word());
  const std::string file_name = fmt::format("openclaw-{}-{}.{}", version, platform, kExtension);
  const std::string url = fmt::format("{}/{}", base, file_name);
  if (!allowed_address(url)) fail(fmt::format("standalone 下载失败: 仅支持 https 地址: {}", core::mask_url(url)));
  const auto expected = manifest_digest(manifest, file_name, platform);
  if (!expected) fail(fmt::format("standalone 校验失败: 清单未给出 {} 的 sha256", file_name));
  if (!is_sha256_hex(*expected)) fail(fmt::format("standalone 校验失败: 清单中 {} 的 sha256 无效", file_name));

  emit_upgrade_log(fmt::format("从 {} 下载: {}", override_base ? "GitHub" : "CDN", file_name));
  emit_upgrade_progress(15);

  // Download.
  std::optional<core::HttpClient> downloader;
  try {
    downloader.emplace(build_http_client_opt(kDownloadTimeout, std::nullopt, true));
  } catch (const core::HttpError& e) {
    fail(fmt::format("下载客户端创建失败: {}", e.what()));
  }
  std::error_code ec;
  const fs::path tmp_root = fs::temp_directory_path(ec);
  ScratchDir scratch((ec ? fs::path("/tmp") : tmp_root) / "tavlin-standalone-XXXXXX");
  if (!scratch.ok()) fail("创建临时文件失败: " + errno_text(scratch.error()));
  const fs::path archive_file = scratch.path() / file_name;

  const auto waits = retry_waits();
  AttemptResult got;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt == 2) {
      emit_upgrade_log(fmt::format("第 {}/{} 次重试（等待 {}s）...", 2, 3, 2));
      std::this_thread::sleep_for(waits.second);
    } else if (attempt == 3) {
      emit_upgrade_log(fmt::format("第 {}/{} 次重试（等待 {}s）...", 3, 3, 5));
      std::this_thread::sleep_for(waits.third);
    }
    got = download_once(*downloader, url, archive_file);
    if (got.end != AttemptEnd::Retry) break;
  }
  if (got.end != AttemptEnd::Done) fail(got.error);
  if (core::ascii_lower(*expected) != got.digest) {
    fail(fmt::format("standalone 校验失败: {} 的 sha256 不匹配（清单 {}，下载 {}）", file_name,
                     core::ascii_lower(*expected), got.digest));
  }

  // Unpack beside the install folder, then swap.
  emit_upgrade_log("下载完成，解压安装中...");
  emit_upgrade_progress(72);
  fs::create_directories(*home, ec);
  ScratchDir staging(fs::path(install_dir) += ".staging-XXXXXX");
  if (!staging.ok()) fail("创建安装目录失败: " + errno_text(staging.error()));
  Unpacker(staging.path()).run(archive_file);
  ::chmod(staging.path().c_str(), 0755);
  scratch.discard();
  emit_upgrade_progress(85);

  std::error_code exists_ec;
  if (!fs::exists(staging.path() / "openclaw", exists_ec)) fail("standalone 解压后未找到 openclaw 可执行文件");
  swap_into_place(staging.path(), install_dir);  // the staging name now holds the old install, if any

  link_program(install_dir / "openclaw", *home);

  emit_upgrade_progress(95);
  emit_upgrade_log(fmt::format("✅ standalone 独立安装包安装完成 ({})", version));
  emit_upgrade_log(fmt::format("安装目录: {}", path_text(install_dir)));
  return version;
}

}  // namespace

std::string_view standalone_platform_word() {
#if defined(__APPLE__)
  return "mac-arm64";
#elif defined(__aarch64__)
  return "linux-arm64";
#elif defined(__x86_64__)
  return "linux-x64";
#else
  static const std::string word = [] {
    struct utsname u{};
    if (::uname(&u) != 0) return std::string("linux-unknown");
    return "linux-" + std::string(u.machine);
  }();
  return word;
#endif
}

void set_standalone_unpack_limits_for_tests(std::optional<StandaloneUnpackLimits> limits) {
  g_unpack_limits = limits;
}

void set_standalone_retry_waits_for_tests(std::optional<StandaloneRetryWaits> waits) {
  std::lock_guard<std::mutex> lock(g_waits_mutex);
  g_waits = waits;
}

StandaloneResult try_standalone_install(const dispatch::AppHandle&, const std::string& requested_version,
                                        const std::optional<std::string>& override_base) {
  StandaloneResult result;
  try {
    result.version = install(requested_version, override_base);
  } catch (const InstallFailure& e) {
    result.error = e.what();
  } catch (const std::exception& e) {
    // Anything unforeseen still reaches the job as this install's failure.
    result.error = fmt::format("standalone 安装异常: {}", e.what());
  }
  return result;
}

}  // namespace commands
