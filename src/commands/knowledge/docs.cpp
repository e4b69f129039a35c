// Knowledge base documents: adding files and texts, reading a document's text, removing it, and
// the extraction of rich documents through outside converters (pdftotext, pandoc, ssconvert,
// libreoffice). Converters are found on the panel's own PATH and run with its own environment,
// each under a time-out that kills its process group; a conversion that fails or times out simply
// yields no text, and the callers answer with their placeholders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "commands/knowledge/knowledge.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/limits.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

// Counts bytes, not characters, so the cut can fall inside a multi-byte one: in text made only of
// three-byte characters, 204800 bytes hold 68266 whole characters and two bytes of the next.
// read_document therefore passes the piece through utf8_lossy.
constexpr size_t kReadLimit = 204800;
// Milliseconds. Atomic because extraction also runs in spawned tasks, which may read it while the
// setter stores a new value. run_converter reads it once at each start, so a change applies to the
// next converter and not to one already running.
std::atomic<long long> g_converter_timeout_ms{120000};

[[noreturn]] void fail(std::string_view prefix, const std::string& cause) {
  throw CommandError(std::string(prefix) + cause);
}

// A missing path or a failed stat gives false instead of an exception, so callers cannot tell
// "absent" from "not reachable".
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // links followed
}

// The length test has to come first: for "doc" against ".docx" the subtraction 3 - 5 would wrap
// around and substr would throw.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Text of nothing but whitespace counts as blank, so a conversion that yields only empty lines is
// not taken for an answer.
bool blank(const std::string& text) { return core::trim_unicode(text).empty(); }

// The part of the last component after its last dot, unless that dot is the component's first
// character; lower-cased (ASCII).
std::string extension_of(const fs::path& path) {
  // "Report.PDF" gives "pdf" and "a.tar.gz" gives "gz"; ".pdf" and "notes" give "", as does
  // "notes.", where the dot is last.
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return core::ascii_lower(std::string_view(name).substr(dot + 1));
}

// Runs one converter to its end under the time-out. Nothing when it could not be started.
std::optional<core::ProcessResult> run_converter(const std::string& program, std::vector<std::string> args) {
  core::ProcessRequest proc;  // the panel's own environment and PATH, its working directory
  proc.program = program;
  proc.args = std::move(args);
  proc.timeout = kb_converter_timeout();
  try {
    return core::run_process(proc);
  } catch (const std::exception&) {
    // A converter that is not installed thus looks to callers like one that failed, and they go on
    // to their next choice or give up.
    return std::nullopt;
  }
}

// A converter's standard output as text when it ended normally with status 0 (and a time-out is
// never that), else nothing.
std::optional<std::string> converter_text(const std::string& program, std::vector<std::string> args) {
  auto r = run_converter(program, std::move(args));
  if (!r || !r->success()) return std::nullopt;
  // Converters may print bytes that are not UTF-8, while the text ends up in a JSON reply.
  return core::utf8_lossy(r->out);
}

// A fresh private directory for one conversion's output, removed with everything in it.
class ScratchDir {
 public:
  // mkdtemp fills in the X's inside the string itself, hence the writable buffer. path_ is set
  // only on success, so after a failure ok() is false and the destructor has nothing to remove.
  ScratchDir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / "tavlin-kb-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  // A copy would remove the directory while the other object still used it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Drops the reason for a failure, since the callers here only choose between the text and another
// way to get it.
std::optional<std::string> read_utf8(const fs::path& p) {
  std::string error;
  return core::read_utf8_file(p, error);
}

// Tries ssconvert, then libreoffice, both writing into a scratch directory that goes away on
// return, after the text has been read. A CSV that reads as UTF-8 is accepted even when empty, so
// libreoffice is not asked then; try_extract_and_cache turns blank text away later.
std::optional<std::string> extract_spreadsheet(const fs::path& path) {
  ScratchDir scratch;
  if (!scratch.ok()) return std::nullopt;
  const std::string name = path.filename().string();
  // ssconvert picks its output format from the file name, so the name must end in .csv:
  // "book.xlsx" becomes "book.xlsx.tmp.csv".
  const fs::path csv = scratch.path() / (name + ".tmp.csv");
  if (auto r = run_converter("ssconvert", {path.string(), csv.string()}); r && r->success()) {
    auto text = read_utf8(csv);
    std::error_code ec;
    fs::remove(csv, ec);
    // When ssconvert reports success but its output does not read as UTF-8, control falls through
    // to libreoffice.
    if (text) return text;
  }
  const fs::path out_dir = scratch.path() / "out";
  std::error_code ec;
  fs::create_directory(out_dir, ec);
  if (ec) return std::nullopt;
  if (auto r = run_converter("libreoffice", {"--headless", "--convert-to", "csv", "--outdir", out_dir.string(),
                                             path.string()});
      r && r->success()) {
    // libreoffice takes only a directory and names the result itself, replacing the last
    // extension: "book.v2.xlsx" arrives as "out/book.v2.csv".
    const fs::path stem_csv = out_dir / (path.stem().string() + ".csv");
    if (auto text = read_utf8(stem_csv)) {
      fs::remove(stem_csv, ec);
      return text;
    }
  }
  return std::nullopt;
}

// The format, not the path's extension, decides here: "xlsx" stands for both spreadsheet kinds and
// leads away from pandoc. With --wrap=none a paragraph stays on one line instead of being broken
// at a column width.
std::optional<std::string> extract_with_pandoc(const fs::path& path, const std::string& format) {
  if (format == "xlsx") return extract_spreadsheet(path);
  return converter_text("pandoc", {"-f", format, "-t", "plain", "--wrap=none", path.string()});
}

std::optional<std::string> extract_pdf(const fs::path& path) {
  // The closing "-" sends the text to standard output, where converter_text picks it up; without
  // it pdftotext would write a .txt file beside the document.
  auto text = converter_text("pdftotext", {"-layout", path.string(), "-"});
  if (text && !blank(*text)) return text;
  return extract_with_pandoc(path, "pdf");
}

// Writes the bytes to `path` atomically: readers see the old document or the new one whole.
void write_document(const fs::path& path, std::string_view data, std::string_view prefix) {
  try {
    core::atomic_write(path, data);
  } catch (const std::system_error& e) {
    fail(prefix, core::error_text(e.code()));
  }
}

// Copies `source` to `target` through a temporary file in the target's directory and a rename,
// so an earlier document of that name is replaced whole or not at all.
void copy_document(const fs::path& source, const fs::path& target) {
  auto sys_fail = [](int code) { fail("复制文件失败: ", core::error_text(std::error_code(code, std::generic_category()))); };
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The fstat below then
  // checks the file really opened, which may no longer be the one add_file looked at by path.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) sys_fail(errno);
  struct stat in_st {};
  if (::fstat(in, &in_st) != 0 || !S_ISREG(in_st.st_mode)) {
    ::close(in);
    throw CommandError(core::named_read_error_text(source, core::not_regular_file_error()));
  }
  // The temporary file must be in the target's own directory, because rename cannot cross file
  // systems. "a.pdf" is built up as ".a.pdf.tmp-XXXXXX".
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (out < 0) {
    // Saved before close, which may overwrite errno.
    int code = errno;
    ::close(in);
    sys_fail(code);
  }
  // Holds the first error met. Once it is set the loop ends and the later steps leave it as it is,
  // so the message names the original cause.
  int code = 0;
  mode_t mask = ::umask(0);
  ::umask(mask);
  // mkostemp creates the file with mode 0600; this gives it the mode an ordinary new file would
  // have, for instance 0644 under a mask of 022.
  if (::fchmod(out, 0666 & ~mask) != 0) code = errno;
  char buf[1 << 16];
  std::uint64_t copied = 0;
  bool too_large = false;
  while (code == 0) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n > 0 && (copied += static_cast<std::uint64_t>(n)) > core::limits::kKnowledgeImportBytes) {
      too_large = true;
      break;
    }
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    try {
      core::write_all(out, std::string_view(buf, static_cast<size_t>(n)));
    } catch (const std::system_error& e) {
      // Turned into a code instead of passing through, so that both descriptors are closed and the
      // temporary file is removed before the failure is thrown.
      code = e.code().value();
    }
  }
  ::close(in);
  // The data must reach the disk before the rename, or a crash could leave the document's name on
  // an incomplete file.
  if (code == 0 && ::fsync(out) != 0) code = errno;
  // close can be the first call to report a delayed write error, so its result counts unless an
  // earlier error is already held.
  if (::close(out) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(tmpl.c_str(), target.c_str()) != 0) code = errno;
  if (too_large) {
    ::close(out);
    ::unlink(tmpl.c_str());
    throw CommandError(core::named_read_error_text(source, std::error_code(EFBIG, std::generic_category())));
  }
  if (code != 0) {
    ::unlink(tmpl.c_str());
    sys_fail(code);
  }
}

// Replaces every entry of `name` in meta.json's `files` by a new one at the end and writes it.
json record_document(const std::string& kb_id, const std::string& name, std::uint64_t size) {
  const std::string now = kb_now();
  auto lock = kb_lock_meta(kb_id);
  json meta = kb_read_meta(kb_id);
  // Metadata of an unexpected shape is refused rather than replaced, which would lose whatever it
  // holds.
  if (!meta.is_object()) throw CommandError("meta.json files 字段异常");
  auto files = meta.find("files");
  if (files == meta.end() || !files->is_array()) throw CommandError("meta.json files 字段异常");
  json kept = json::array();
  for (auto& entry : *files) {
    // Entries that are not objects, or have no string name, match nothing and are carried over
    // unchanged.
    if (entry.is_object()) {
      auto n = entry.find("name");
      if (n != entry.end() && n->is_string() && n->get_ref<const std::string&>() == name) continue;
    }
    kept.push_back(std::move(entry));
  }
  json entry{{"addedAt", now}, {"name", name}, {"size", size}};
  kept.push_back(entry);
  *files = std::move(kept);
  kb_write_meta(kb_id, meta);
  return entry;
}

// Does no checking of its own: callers must pass the id through require_kb_component first, since
// ".." would climb out of the root and an absolute path would replace it altogether.
fs::path files_dir_of(const std::string& kb_id) { return kb_root_dir() / kb_id / "files"; }

// Returns the "files" value as it stands, whatever its type, and an empty array when the key is
// missing or the metadata is no object. An unreadable meta.json still throws.
json list_files(const std::string& kb_id) {
  require_kb_component(kb_id);
  json meta = kb_read_meta(kb_id);
  if (meta.is_object()) {
    auto files = meta.find("files");
    if (files != meta.end()) return *files;
  }
  return json::array();
}

json add_file(const std::string& kb_id, const std::string& source_path) {
  require_kb_component(kb_id);
  const fs::path source(source_path);
  if (!is_regular(source)) fail("源文件不存在: ", source_path);
  const std::string name = source.filename().string();
  // The name is stored in meta.json, and JSON text has to be valid UTF-8.
  if (!core::utf8_valid(name)) throw CommandError("无法获取文件名");
  require_kb_component(name);
  const fs::path dir = files_dir_of(kb_id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail("创建 files 目录失败: ", core::error_text(ec));
  const fs::path target = dir / name;
  copy_document(source, target);
  // Measured on the stored copy, not on the source, which may have changed since. A size that
  // cannot be read is recorded as 0 and does not fail the addition.
  std::uint64_t size = fs::file_size(target, ec);
  if (ec) size = 0;
  json entry = record_document(kb_id, name, size);
  if (is_rich_document(name)) {
    // The captures are copies because the task can outlive this call. Its result is dropped: the
    // aim is to fill the cache ahead of the first read, and read_document extracts for itself when
    // no cache is there.
    core::spawn_task([dir, name] { (void)try_extract_and_cache(dir, name); });
  }
  return entry;
}

// An existing document of that name is replaced, along with its entry. The recorded size is in
// bytes, so two Chinese characters count as 6.
json add_text(const std::string& kb_id, const std::string& name, const std::string& content) {
  require_kb_component(kb_id);
  require_kb_component(name);
  const fs::path dir = files_dir_of(kb_id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail("创建 files 目录失败: ", core::error_text(ec));
  write_document(dir / name, content, "写入文件失败: ");
  return record_document(kb_id, name, content.size());
}

std::string placeholder_for(const std::string& name) {
  const std::string ext = extension_of(name);
  std::string upper;
  // Only a to z are changed, so "report.docx" is shown as DOCX.
  for (char c : ext) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return "[此文件为 " + upper +
         " 格式，文本提取失败。请确保已安装 pandoc 或 pdftotext 工具。]\n\n安装方法:\nmacOS: brew install pandoc "
         "poppler\nWindows: choco install pandoc\nLinux: sudo apt install pandoc poppler-utils";
}

// The first `limit` bytes of a file (all of it when shorter).
std::string read_head(const fs::path& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  auto sys_fail = [](int code) { fail("读取文件失败: ", core::error_text(std::error_code(code, std::generic_category()))); };
  if (fd < 0) sys_fail(errno);
  std::string out(limit, '\0');
  size_t got = 0;
  // read may return fewer bytes than asked for, so it is repeated until the limit is reached or
  // the file ends.
  while (got < limit) {
    ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      sys_fail(code);
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // The buffer was made at full size; without this a short file would come back padded with NUL
  // bytes.
  out.resize(got);
  return out;
}

// Rich documents answer from the cache, then from a conversion made within this call, then with
// the placeholder. Such a read can therefore last as long as the converters it tries, each with
// its own time-out. Plain documents skip all this and are cut at kReadLimit.
std::string read_document(const std::string& kb_id, const std::string& name) {
  require_kb_component(kb_id);
  require_kb_component(name);
  const fs::path dir = files_dir_of(kb_id);
  const fs::path path = dir / name;
  if (!is_regular(path)) fail("文件不存在: ", name);
  if (is_rich_document(name)) {
    if (auto cached = read_extracted_cache(dir, name)) return *cached;
    if (auto text = try_extract_and_cache(dir, name)) return *text;
    return placeholder_for(name);
  }
  return core::utf8_lossy(read_head(path, kReadLimit));
}

// The file goes first: if it cannot be removed, the call fails before the metadata is touched and
// the document stays listed. A file that is already gone is no error, so a stale entry can still
// be cleared. Failure to remove the cache is ignored.
std::string delete_document(const std::string& kb_id, const std::string& name) {
  require_kb_component(kb_id);
  require_kb_component(name);
  const fs::path dir = files_dir_of(kb_id);
  std::error_code ec;
  if (is_regular(dir / name)) {
    fs::remove(dir / name, ec);
    if (ec) fail("删除文件失败: ", core::error_text(ec));
  }
  if (is_regular(dir / (name + ".extracted.txt"))) fs::remove(dir / (name + ".extracted.txt"), ec);
  auto lock = kb_lock_meta(kb_id);
  json meta = kb_read_meta(kb_id);
  if (meta.is_object()) {
    auto files = meta.find("files");
    if (files != meta.end() && files->is_array()) {
      // erase_if needs the underlying vector, not the json wrapper. Every entry with this name
      // goes, duplicates included.
      std::erase_if(files->get_ref<json::array_t&>(), [&](const json& entry) {
        if (!entry.is_object()) return false;
        auto n = entry.find("name");
        return n != entry.end() && n->is_string() && n->get_ref<const std::string&>() == name;
      });
    }
  }
  kb_write_meta(kb_id, meta);
  return "ok";
}

json check_extract_tools() {
  auto pandoc = run_converter("pandoc", {"--version"});
  const bool has_pandoc = pandoc && pandoc->success();
  auto pdf = run_converter("pdftotext", {"-v"});
  bool has_pdftotext = pdf && pdf->success();
  if (!has_pdftotext) {
    // A non-zero status from -v does not prove the tool is absent, so on the second run any output
    // on either stream counts as present.
    auto again = run_converter("pdftotext", {"-v"});
    has_pdftotext = again && (!again->out.empty() || !again->err.empty());
  }
  // With pandoc alone, "supported" is true but the hint still asks for an installation, as it
  // needs both tools. The spreadsheet converters are not probed.
  return json{{"installHint", has_pandoc && has_pdftotext ? "所有工具已就绪" : "brew install pandoc poppler"},
              {"pandoc", has_pandoc},
              {"pdftotext", has_pdftotext},
              {"supported", has_pandoc || has_pdftotext}};
}

}  // namespace

std::chrono::milliseconds kb_converter_timeout() { return std::chrono::milliseconds(g_converter_timeout_ms.load()); }
void set_kb_converter_timeout(std::chrono::milliseconds limit) { g_converter_timeout_ms.store(limit.count()); }

bool is_rich_document(std::string_view name) {
  const std::string lower = core::ascii_lower(name);
  // This list has to agree with the branches of extract_text_from_file: a suffix added only here
  // would send its documents to the placeholder, as extraction has no converter for them.
  for (std::string_view suffix : {".pdf", ".docx", ".doc", ".xlsx", ".xls", ".pptx"}) {
    if (ends_with(lower, suffix)) return true;
  }
  return false;
}

std::optional<std::string> read_extracted_cache(const fs::path& files_dir, const std::string& name) {
  return read_utf8(files_dir / (name + ".extracted.txt"));
}

std::optional<std::string> extract_text_from_file(const fs::path& path) {
  const std::string ext = extension_of(path);
  if (ext == "pdf") return extract_pdf(path);
  if (ext == "doc" || ext == "docx") return extract_with_pandoc(path, "docx");
  if (ext == "xls" || ext == "xlsx") return extract_with_pandoc(path, "xlsx");
  if (ext == "pptx") return extract_with_pandoc(path, "pptx");
  // Reached by names without an extension, among them a bare ".pdf", which is_rich_document
  // accepts. Other extensions, such as "txt", give nothing here; read_document reads those files
  // directly.
  if (ext.empty()) return read_utf8(path);
  return std::nullopt;
}

std::optional<std::string> try_extract_and_cache(const fs::path& files_dir, const std::string& name) {
  const fs::path path = files_dir / name;
  if (!is_regular(path)) return std::nullopt;
  auto text = extract_text_from_file(path);
  // Blank text is not cached, so a later read tries again, for example once a converter has been
  // installed.
  if (!text || blank(*text)) return std::nullopt;
  try {
    // The suffix is added to the full name, so "a.pdf" and "a.docx" keep separate caches.
    // read_extracted_cache and delete_document build the same name and must change with it.
    core::atomic_write(files_dir / (name + ".extracted.txt"), *text);
  } catch (const std::exception&) {
    // The text is still the answer; the next read extracts again.
  }
  return text;
}

void register_knowledge_doc_commands() {
  using dispatch::Args;
  dispatch::register_handler("kb_list_files", [](const Args& a) -> ordered_json { return list_files(a.text("kbId")); });
  dispatch::register_handler("kb_add_file", [](const Args& a) -> ordered_json {
    return add_file(a.text("kbId"), a.text("sourcePath"));
  });
  dispatch::register_handler("kb_add_text", [](const Args& a) -> ordered_json {
    return add_text(a.text("kbId"), a.text("name"), a.text("content"));
  });
  dispatch::register_handler("kb_read_file", [](const Args& a) -> ordered_json {
    return read_document(a.text("kbId"), a.text("fileName"));
  });
  dispatch::register_handler("kb_delete_file", [](const Args& a) -> ordered_json {
    return delete_document(a.text("kbId"), a.text("fileName"));
  });
  dispatch::register_handler("kb_check_extract_tools", [](const Args&) -> ordered_json { return check_extract_tools(); });
}

}  // namespace commands
