// Installing, updating and removing Hermes Agent with `uv`: the panel fetches its own `uv` when
// none answers (the release archive's SHA-256 is checked before anything is unpacked), then installs
// the package as a uv tool or into a virtual environment. Progress and log lines go to the page as
// events; every child has a time limit.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "commands/hermes/install.hpp"
#include "commands/hermes/runtime.hpp"
#include "commands/panel/addresses.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/limits.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace hermes {
namespace fs = std::filesystem;
using dispatch::CommandError;
using nlohmann::ordered_json;

namespace {

// The uv release the panel fetches, with the SHA-256 digests its project publishes per asset.
constexpr const char* kUvVersion = "0.7.12";
// One row per supported machine; `machine` is compared with the name uname reports.
struct PublishedAsset {
  const char* machine;
  const char* file;
  const char* sha256;
};
// The digests belong to kUvVersion: changing the version without these rows makes ensure_uv refuse
// the download.
constexpr PublishedAsset kUvAssets[] = {
    {"x86_64", "uv-x86_64-unknown-linux-gnu.tar.gz", "735891fb553d0be129f3aa39dc8e9c4c49aaa76ec17f7dfb6a732e79a714873a"},
    {"aarch64", "uv-aarch64-unknown-linux-gnu.tar.gz", "23233d2e950ed8187858350da5c6803b14cbbeaef780382093bb2f2bc4ba1200"},
};
struct UvAsset {
  std::string file;
  std::string sha256;  // empty when no published digest is known for this machine
};

constexpr const char* kHermesSource = "git+https://github.com/NousResearch/hermes-agent.git";
constexpr const char* kPackage = "hermes-agent";
constexpr const char* kPython = "3.11";
// Applies to each uv child separately, so an install that runs several of them can take longer in
// total.
constexpr std::chrono::minutes kChildLimit{30};
constexpr std::chrono::seconds kDownloadLimit{300};

// Failure inside the install steps. install_hermes catches this type and passes its text on as a
// CommandError.
struct Fail : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void log_line(const std::string& text) { dispatch::AppHandle{}.emit("hermes-install-log", ordered_json(text)); }
void progress(int percent) { dispatch::AppHandle{}.emit("hermes-install-progress", ordered_json(percent)); }

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }
std::string trimmed(std::string_view s) { return std::string(commands::trim_ws(s)); }

fs::path home_or_empty() { return core::home_dir().value_or(fs::path()); }
fs::path venv_dir() { return home_or_empty() / ".hermes-venv"; }

std::string machine() {
  // Zero-initialised, so a failing uname yields an empty name instead of stray bytes.
  utsname u{};
  ::uname(&u);
  return u.machine;
}

// The asset of this machine; its digest is empty when the project publishes none we know.
UvAsset uv_asset() {
  const std::string m = machine();
  for (const auto& a : kUvAssets) {
    if (m == a.machine) return UvAsset{a.file, a.sha256};
  }
  // An unlisted machine still gets a file name, for example "uv-riscv64-unknown-linux-gnu.tar.gz",
  // so the URL can be built. The empty digest then makes ensure_uv stop before unpacking, unless
  // TAVLIN_UV_SHA256 supplies one.
  return UvAsset{"uv-" + m + "-unknown-linux-gnu.tar.gz", ""};
}

// SHA-256 of bytes that arrive in pieces, as lower-case hex.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    // Failures are remembered in ok_ rather than thrown; later updates do nothing and hex()
    // reports the problem.
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) ok_ = false;
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  // A copy would share ctx_, and both destructors would free it.
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data) {
    if (ok_ && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) ok_ = false;
  }
  // Finishes the digest, so call it once, after the last update. The 32 bytes become 64
  // characters.
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_, out, &len) != 1) throw Fail("uv 下载失败: SHA-256 无法计算");
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < len; ++i) {
      // High half first: the byte 0x3f becomes "3" and then "f".
      text += digits[out[i] >> 4];
      text += digits[out[i] & 15];
    }
    return text;
  }

 private:
  EVP_MD_CTX* ctx_;
  bool ok_ = true;
};

// A private temporary file (mode 0600) in the temporary folder, removed when this goes out of scope.
class TempDownload {
 public:
  TempDownload() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string tmpl = (dir / "tavlin-uv-XXXXXX").string();
    // mkostemp replaces the X characters in tmpl itself, which is why the final name can be read
    // from it afterwards. O_CLOEXEC keeps the descriptor out of child processes.
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    // Throwing from the constructor means the destructor does not run, which is fine because no
    // file exists yet.
    if (fd_ < 0) throw Fail("创建临时文件失败: " + core::error_text(std::error_code(errno, std::generic_category())));
    path_ = tmpl;
  }
  // Also runs when ensure_uv throws, so a failed or refused download leaves no archive behind.
  ~TempDownload() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  TempDownload(const TempDownload&) = delete;
  TempDownload& operator=(const TempDownload&) = delete;
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }

 private:
  int fd_ = -1;
  fs::path path_;
};

// The digest the archive must have: TAVLIN_UV_SHA256 when set (tests serve archives of their own),
// else the published one of this machine's asset.
std::string expected_digest(const UvAsset& asset) {
  // A variable that is set but empty counts as unset. Lower-casing is needed because the
  // comparison with hex() is exact.
  if (const char* v = std::getenv("TAVLIN_UV_SHA256"); v && *v) return core::ascii_lower(v);
  return asset.sha256;
}

std::string uv_download_url() {
  std::string base = commands::outside_addresses().uv_download_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + kUvVersion + "/" + uv_asset().file;
}

// Writes the first entry named "uv" of the gzip'd tar in `archive_file` to `dir`/uv, through a
// temporary file in the same folder that is renamed into place with mode 0755. Nothing else is
// written.
void extract_uv_tar_gz(const fs::path& archive_file, const fs::path& dir) {
  struct archive* a = archive_read_new();
  // Frees the reader on every way out, including the throws below. Their texts are built first,
  // while the reader still exists.
  struct Closer {
    struct archive* a;
    ~Closer() { archive_read_free(a); }
  } closer{a};
  auto error = [&] {
    const char* s = archive_error_string(a);
    return s ? core::utf8_lossy(s) : std::string("unknown archive error");
  };
  // Only gzip and tar are enabled, so an archive in another format fails at the open or at the
  // first header.
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_gnutar(a);
  if (archive_read_open_filename(a, archive_file.c_str(), 1 << 16) != ARCHIVE_OK) throw Fail("tar 解析失败: " + error());
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    // Warnings are tolerated because the entry is still usable; codes below ARCHIVE_WARN end the
    // extraction.
    if (rc < ARCHIVE_WARN) throw Fail("tar 条目读取失败: " + error());
    const char* raw = archive_entry_pathname(entry);
    if (!raw) throw Fail("路径读取失败: " + error());
    std::string_view name(raw);
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    // Only the last path component counts: "uv-x86_64-unknown-linux-gnu/uv" matches and ".../uvx"
    // does not. The archive's own path is never used for writing, so an entry cannot choose where
    // it lands.
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // Links and directories called "uv" are passed over; only a regular file has the program's
    // bytes.
    if (name != "uv" || archive_entry_filetype(entry) != AE_IFREG) continue;

    const fs::path target = dir / "uv";
    // The pid keeps two panel processes apart. A leftover of the same name is unlinked first,
    // since O_EXCL below would fail on it.
    const fs::path part = dir / fmt::format(".uv.part-{}", ::getpid());
    ::unlink(part.c_str());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw Fail("创建文件失败: " + core::error_text(std::error_code(errno, std::generic_category())));
    const int copied = archive_read_data_into_fd(a, fd);
    // The result of close matters because some file systems report a failed write only there.
    const bool closed = ::close(fd) == 0;
    if (copied != ARCHIVE_OK || !closed) {
      const std::string why = copied != ARCHIVE_OK ? error() : std::string("close failed");
      ::unlink(part.c_str());
      throw Fail("写入失败: " + why);
    }
    ::chmod(part.c_str(), 0755);
    // A rename within one folder replaces the target in a single step, so no half-written `uv` is
    // ever visible and an existing one survives any failure before this point.
    if (::rename(part.c_str(), target.c_str()) != 0) {
      const std::string why = core::error_text(std::error_code(errno, std::generic_category()));
      ::unlink(part.c_str());
      throw Fail("创建文件失败: " + why);
    }
    return;
  }
  throw Fail("tar.gz 中未找到 uv");
}

// True when the answer announces a body longer than the uv download may be.
bool declared_too_large(const core::HttpResponse& head) {
  const auto length = head.header("Content-Length");
  // Any value of up to 19 digits fits in 64 unsigned bits, so stoull below cannot overflow. A
  // missing or malformed header gives false, which only means the size is unknown; the byte count
  // in ensure_uv still enforces the limit.
  if (!length || length->empty() || length->size() > 19 || length->find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  return std::stoull(*length) > core::limits::kUvDownloadBytes;
}

// The `uv` program to use: the panel's own when it answers, else a system one, else fetched.
std::string ensure_uv() {
  const fs::path panel_uv = uv_bin_dir() / "uv";
  std::error_code ec;
  if (fs::exists(panel_uv, ec)) {
    // Being present is not enough: a copy that cannot report its version is passed over, and a
    // later download replaces it.
    RunResult r = run_silent(path_text(panel_uv), {"--version"});
    if (r.ok) {
      log_line("✓ uv 已就绪: " + r.text);
      return path_text(panel_uv);
    }
  }
  const std::string search = hermes_enhanced_path();
  if (RunResult r = run_at_path("uv", {"--version"}, search); r.ok) {
    log_line("✓ 系统 uv 已就绪: " + r.text);
    auto where = find_executable_path("uv", search);
    // Gives the full path when it can be found, otherwise the bare name for a lookup at start.
    return where && !where->empty() ? *where : "uv";
  }

  const std::string url = uv_download_url();
  log_line("📦 下载 uv 包管理器...");
  progress(5);
  log_line("下载: " + url);
  // Optional so that the client can be built inside the try block, with its own error text, and
  // still be used after it.
  std::optional<core::HttpClient> client;
  try {
    client.emplace(commands::build_http_client_opt(kDownloadLimit, std::string("Tavlin"), true));
  } catch (const std::exception& e) {
    throw Fail(std::string("HTTP 客户端创建失败: ") + e.what());
  }
  // Streamed to a private file and hashed as it arrives: the archive is never held in memory,
  // and a body past the limit is refused before it is all read.
  TempDownload file;
  Sha256 sha;
  std::uint64_t received = 0;
  bool too_large = false;
  std::optional<std::string> write_error;
  core::HttpResponse res;
  try {
    // The archive's own bytes: a transparently decoded body would no longer match its digest.
    res = client->stream(core::HttpRequest{.url = url, .headers = {{"Accept-Encoding", "identity"}}},
                         [&](const core::HttpResponse& head, std::string_view chunk) {
                           // Returning false ends the transfer. The reason is kept in the answer's
                           // status, too_large or write_error, and each is turned into a message
                           // after stream has returned.
                           if (!head.ok()) return false;
                           // The announced length is looked at until the first bytes have been
                           // counted; from then on the running total decides.
                           if (received == 0 && declared_too_large(head)) {
                             too_large = true;
                             return false;
                           }
                           // Counted before the write, so the file never grows past the limit.
                           received += chunk.size();
                           if (received > core::limits::kUvDownloadBytes) {
                             too_large = true;
                             return false;
                           }
                           try {
                             core::write_all(file.fd(), chunk);
                           } catch (const std::system_error& e) {
                             write_error = core::error_text(e.code());
                             return false;
                           }
                           // Hashed only after a successful write and in the same order, so the
                           // digest covers exactly what the file holds.
                           sha.update(chunk);
                           return true;
                         });
  } catch (const std::exception& e) {
    throw Fail(std::string("uv 下载失败: ") + e.what());
  }
  if (!res.ok()) throw Fail("uv 下载失败 (HTTP " + core::status_text(res.status) + ")");
  if (too_large) {
    throw Fail(fmt::format("uv 下载失败: 超过 {} MiB", core::limits::kUvDownloadBytes / core::limits::kMiB));
  }
  if (write_error) throw Fail("uv 下载失败: 写入失败: " + *write_error);

  const UvAsset asset = uv_asset();
  const std::string expected = expected_digest(asset);
  // Without a digest to compare with, the archive is not unpacked at all.
  if (expected.empty()) throw Fail(fmt::format("uv 下载失败: 没有 {} 的已知 SHA-256，不解压", asset.file));
  const std::string actual = sha.hex();
  // Must come before the extraction: this comparison decides whether the archive's contents reach
  // the disk and get run.
  if (actual != expected) {
    throw Fail(fmt::format("uv 下载失败: SHA-256 不符 (应为 {}，实为 {})，不解压", expected, actual));
  }

  log_line(fmt::format("下载完成 ({:.1f}MB)，解压中...", static_cast<double>(received) / 1048576.0));
  progress(12);
  const fs::path dir = uv_bin_dir();
  fs::create_directories(dir, ec);
  if (ec) throw Fail("创建目录失败: " + core::error_text(ec));
  extract_uv_tar_gz(file.path(), dir);
  if (!fs::exists(panel_uv, ec)) throw Fail("uv 解压后未找到: " + path_text(panel_uv));
  ::chmod(panel_uv.c_str(), 0755);
  // Running the new program once shows that it starts on this machine before the install relies on
  // it.
  RunResult check = run_silent(path_text(panel_uv), {"--version"});
  if (!check.ok) throw Fail("uv 安装后验证失败: " + check.text);
  log_line("✓ uv 安装成功: " + check.text);
  return path_text(panel_uv);
}

// Package-extra names only: letters, digits, ".", "_", "-", starting and ending with a letter or
// digit. Anything else could change what the specification installs.
bool valid_extra(std::string_view e) {
  // Plain ASCII ranges do not depend on the locale and reject the bytes of multi-byte characters.
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (e.empty() || !alnum(e.front()) || !alnum(e.back())) return false;
  for (char c : e) {
    // "dev-tools" passes; "a]b" and "a,b" fail here, since brackets and commas have a meaning in
    // the specification. "-x" already failed the check above.
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// Extras "a" and "b" give "hermes-agent[a,b] @ <source>", and none leaves the brackets out. The
// names are inserted unchanged, so callers check them with valid_extra first.
std::string package_spec(const std::vector<std::string>& extras) {
  std::string spec = kPackage;
  if (!extras.empty()) {
    spec += "[";
    for (size_t i = 0; i < extras.size(); ++i) spec += (i ? "," : "") + extras[i];
    spec += "]";
  }
  return spec + " @ " + kHermesSource;
}

// Appends to the end of the arguments, and only when a mirror is configured; otherwise uv uses its
// own default index.
void add_index(std::vector<std::string>& args) {
  if (auto index = pypi_mirror_url()) {
    args.push_back("--index-url");
    args.push_back(*index);
  }
}

// Callers fill this by position (arguments, enhanced path, proxy, extra variables), so reordering
// the fields would silently swap the two flags.
struct ChildSpec {
  std::vector<std::string> args;
  bool enhanced_path = false;
  bool proxy = false;
  core::Environment extra;
};

// Runs `uv` with the time limit; throws core::SpawnError when it cannot start.
core::ProcessResult run_uv(const std::string& uv, const ChildSpec& spec) {
  core::ProcessRequest p{.program = uv, .args = spec.args};
  if (spec.enhanced_path) p.env["PATH"] = hermes_enhanced_path();
  // Applied after PATH, so an entry in `extra` can override it; the proxy settings come last.
  for (const auto& [k, v] : spec.extra) p.env[k] = v;
  if (spec.proxy) commands::apply_proxy_env(p);
  p.timeout = kChildLimit;
  // Caps the captured output at 4 MiB.
  p.capture_limit = 4 << 20;
  return core::run_process(p);
}

// The child's output once it has ended: standard output's lines, then standard error's, trimmed,
// empty ones left out.
void log_output(const core::ProcessResult& r) {
  for (const std::string* stream : {&r.out, &r.err}) {
    // Held in a variable because the lines below are views into it.
    const std::string text = core::utf8_lossy(*stream);
    for (std::string_view line : core::split_lines(text)) {
      std::string t = trimmed(line);
      if (!t.empty()) log_line(t);
    }
  }
}

// The child's standard error, trimmed, or a note that it had to be stopped at the time limit.
std::string failure_text(const core::ProcessResult& r) {
  // Takes precedence over standard error, which may be empty or unrelated when the child was
  // stopped from outside.
  if (r.timed_out) return fmt::format("超过 {} 分钟未结束，已终止", kChildLimit.count());
  return trimmed(core::utf8_lossy(r.err));
}

void install_via_uv_tool(const std::string& uv, const std::vector<std::string>& extras) {
  log_line("📦 通过 uv tool install 从 GitHub 安装 Hermes Agent...");
  progress(25);
  const std::string spec = package_spec(extras);
  // GIT_TERMINAL_PROMPT=0 makes git fail instead of waiting for credentials that nobody can type.
  // --force lets the install replace an existing `hermes` command.
  ChildSpec child{{"tool", "install", "--force", spec, "--python", kPython, "--with", "croniter"}, true, true,
                  {{"GIT_TERMINAL_PROMPT", "0"}}};
  add_index(child.args);
  // A shortened form for the reader; the real command also carries --force, croniter and the index
  // option.
  log_line("> uv tool install \"" + spec + "\" --python " + kPython);
  core::ProcessResult r;
  try {
    r = run_uv(uv, child);
  } catch (const core::SpawnError& e) {
    throw Fail(std::string("启动安装进程失败: ") + e.what());
  }
  log_output(r);
  if (r.exit_code != 0 || r.timed_out) throw Fail(fmt::format("安装失败 (exit {}): {}", r.exit_code, failure_text(r)));
  log_line("✓ uv tool install 完成");
  try {
    // A convenience for the user's shell. Neither a failed start nor a non-zero exit affects the
    // finished install.
    run_uv(uv, ChildSpec{{"tool", "update-shell"}});
  } catch (const core::SpawnError&) {
  }
}

void install_via_uv_pip(const std::string& uv, const std::vector<std::string>& extras) {
  log_line("📦 通过 uv venv + pip install 安装...");
  progress(25);
  const fs::path venv = venv_dir();
  log_line("> uv venv " + path_text(venv) + " --python " + kPython);
  core::ProcessResult r;
  try {
    // The proxy is on because uv may have to download the requested Python first.
    r = run_uv(uv, ChildSpec{{"venv", path_text(venv), "--python", kPython}, false, true});
  } catch (const core::SpawnError& e) {
    throw Fail(std::string("创建 venv 失败: ") + e.what());
  }
  if (r.exit_code != 0 || r.timed_out) {
    throw Fail("创建 venv 失败: " + (r.timed_out ? failure_text(r) : core::utf8_lossy(r.err)));
  }
  log_line("✓ Python 虚拟环境创建完成");
  progress(40);

  const std::string spec = package_spec(extras);
  // VIRTUAL_ENV tells `uv pip` which environment to install into; nothing is activated, so without
  // it the one just created might not be chosen.
  ChildSpec pip{{"pip", "install", spec}, false, true, {{"GIT_TERMINAL_PROMPT", "0"}, {"VIRTUAL_ENV", path_text(venv)}}};
  add_index(pip.args);
  log_line("> uv pip install \"" + spec + "\"");
  try {
    r = run_uv(uv, pip);
  } catch (const core::SpawnError& e) {
    throw Fail(std::string("pip install 失败: ") + e.what());
  }
  log_output(r);
  if (r.exit_code != 0 || r.timed_out) throw Fail("pip install 失败: " + failure_text(r));
  log_line("✓ pip install 完成");

  const fs::path bin = home_or_empty() / ".local" / "bin";
  const fs::path link = bin / "hermes";
  const fs::path target = venv / "bin" / "hermes";
  std::error_code ec;
  fs::create_directories(bin, ec);
  // create_symlink fails when the name exists, so an earlier link has to go first. This removes
  // the link itself, not the program it points to.
  fs::remove(link, ec);
  ec.clear();
  fs::create_symlink(target, link, ec);
  // The package is already installed here, so a failed link is only a warning that names the
  // direct path.
  if (!ec) {
    log_line("✓ 全局链接: " + path_text(link));
  } else {
    log_line("⚠️ 创建全局链接失败: " + core::error_text(ec) + "（hermes 仍可通过 " + path_text(target) + " 使用）");
  }
}

// The panel's own `uv` when it exists, else the name looked up on the child's search path.
std::string installed_uv() {
  // Only existence is checked, not whether it runs, and nothing is downloaded: update and
  // uninstall work with the uv that is there.
  const fs::path panel_uv = uv_bin_dir() / "uv";
  std::error_code ec;
  return fs::exists(panel_uv, ec) ? path_text(panel_uv) : std::string("uv");
}

ordered_json install_hermes(const dispatch::Args& args) {
  const std::string method = args.text("method");
  const std::vector<std::string> extras = args.texts("extras");
  // Checked before anything is downloaded or started, so a bad name leaves the system untouched.
  for (const auto& e : extras) {
    if (!valid_extra(e)) throw CommandError("无效的扩展名: " + e);
  }
  try {
    log_line("🚀 开始安装 Hermes Agent...");
    progress(0);
    const std::string uv = ensure_uv();
    progress(20);
    // An empty method means the uv tool install.
    if (method == "uv-tool" || method.empty()) install_via_uv_tool(uv, extras);
    else if (method == "uv-pip") install_via_uv_pip(uv, extras);
    else throw Fail("不支持的安装方式: " + method);
  } catch (const Fail& f) {
    throw CommandError(f.what());
  }
  progress(90);
  log_line("🔍 验证安装...");
  // Looks `hermes` up by name on the enhanced path, so it confirms both that the program runs and
  // that the panel can find it.
  RunResult check = run_at_path("hermes", {"version"}, hermes_enhanced_path());
  if (!check.ok) {
    const std::string text = "⚠️ 安装完成但验证失败: " + check.text;
    log_line(text);
    // The done event is sent only from this check onwards; an earlier failure reaches the caller
    // as a CommandError alone.
    dispatch::AppHandle{}.emit("hermes-install-done", ordered_json{{"success", false}, {"error", text}});
    throw CommandError(text);
  }
  log_line("✅ Hermes Agent 安装成功: " + check.text);
  progress(100);
  dispatch::AppHandle{}.emit("hermes-install-done", ordered_json{{"success", true}, {"version", check.text}});
  return check.text;
}

ordered_json update_hermes(const dispatch::Args&) {
  log_line("📦 升级 Hermes Agent...");
  // --reinstall makes uv install the package again even when the tool is already present.
  ChildSpec child{{"tool", "install", "--reinstall", package_spec({}), "--python", kPython}, true, true,
                  {{"GIT_TERMINAL_PROMPT", "0"}}};
  add_index(child.args);
  core::ProcessResult r;
  try {
    r = run_uv(installed_uv(), child);
  } catch (const core::SpawnError& e) {
    throw CommandError(std::string("升级失败: ") + e.what());
  }
  log_output(r);
  if (r.exit_code != 0 || r.timed_out) throw CommandError("升级失败: " + failure_text(r));
  log_line("✅ 升级完成");
  return "升级完成";
}

}  // namespace

// Returns the refusal text, or nothing when removal may go ahead. With home "/home/u", the paths
// "/", "/home" and "/home/u" are refused, as is "/home/u/x/..", which normalises to the home
// folder; "/home/u/.hermes" is allowed.
std::optional<std::string> refused_hermes_home_removal(const fs::path& hermes_dir, const fs::path& home) {
  const std::string shown = path_text(hermes_dir);
  auto refuse = [&] { return std::optional<std::string>("拒绝删除 Hermes 目录: " + shown); };
  if (!hermes_dir.is_absolute()) return refuse();
  auto norm = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    // A trailing slash would add an empty last component, and "/home/u/" would then no longer
    // match "/home/u".
    std::string s = n.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
  };
  const fs::path dir = norm(hermes_dir);
  // Tested on its own because the comparison below is skipped when the home folder is unknown.
  if (dir == "/") return refuse();
  if (!home.empty()) {
    // The home folder itself or one of its ancestors.
    const fs::path h = norm(home);
    auto d = dir.begin();
    // Comparing whole components keeps "/home/us" from passing for an ancestor of "/home/user", as
    // a plain text prefix would.
    auto hi = h.begin();
    for (; d != dir.end() && hi != h.end() && *d == *hi; ++d, ++hi) {
    }
    // Every component of dir matched, so dir is the home folder or lies above it. A folder inside
    // home still has components left and is allowed.
    if (d == dir.end()) return refuse();
  }
  return std::nullopt;
}

namespace {

ordered_json uninstall_hermes(const dispatch::Args& args) {
  const bool clean = args.boolean("cleanConfig");
  // Read once, so the folder that was checked is the same one that is removed later.
  const fs::path dir = hermes_home();
  if (clean) {
    // Decided before uv runs, so a refused request changes nothing, not even the installed
    // package.
    if (auto refusal = refused_hermes_home_removal(dir, home_or_empty())) throw CommandError(*refusal);
  }
  core::ProcessResult r;
  try {
    r = run_uv(installed_uv(), ChildSpec{{"tool", "uninstall", kPackage}, true, false});
  } catch (const core::SpawnError& e) {
    throw CommandError(std::string("卸载失败: ") + e.what());
  }
  // Stops before the folders are touched: when uv could not remove the tool, the virtual
  // environment and the configuration stay.
  if (r.exit_code != 0 || r.timed_out) throw CommandError("卸载失败: " + failure_text(r));
  // remove_all takes a symbolic link away without following it.
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present and is removed.
  if (fs::exists(fs::symlink_status(venv_dir(), ec))) fs::remove_all(venv_dir(), ec);
  if (clean && fs::exists(fs::symlink_status(dir, ec))) fs::remove_all(dir, ec);
  return "Hermes Agent 已卸载";
}

}  // namespace

void register_install_commands() {
  dispatch::register_handler("install_hermes", install_hermes);
  dispatch::register_handler("update_hermes", update_hermes);
  dispatch::register_handler("uninstall_hermes", uninstall_hermes);
}

}  // namespace hermes
