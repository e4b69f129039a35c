// Chat images of the assistant page: stored once as files in the panel runtime directory under an
// id that can name nothing outside `images`, loaded back as data URLs; and the data directories.
#include <algorithm>
#include <array>

#include "commands/assistant/assistant.hpp"
#include "commands/panel/panel.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands::assistant {
namespace fs = std::filesystem;
using dispatch::Args;
using dispatch::CommandError;

namespace {

// Saves, loads and deletes chat images as files named by id plus extension. The three image
// commands first pass the caller's id through normalize_image_id, whose character check stands
// between that text and the file system. Saving picks the extension from the start of the data
// URL; loading and deleting get no type, so they try the known extensions through stored_files. No
// state is kept in memory between calls: the directory is the only record.
constexpr size_t kMaxIdBytes = 128;
// The order in which a stored image is looked for.
constexpr std::array<std::string_view, 5> kLoadOrder = {"jpg", "png", "gif", "webp", "jpeg"};

std::string normalize_image_id(std::string_view raw) {
  const std::string_view id = core::trim_unicode(raw);
  if (id.empty()) throw CommandError("图片 ID 不能为空");
  if (id.size() > kMaxIdBytes) throw CommandError("图片 ID 过长");
  // Neither the dot nor the slash is in the set, so `../a` is refused, and `a.png` cannot bring an
  // extension of its own.
  const bool allowed = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!allowed) throw CommandError("图片 ID 只能包含字母、数字、连字符和下划线");
  return std::string(id);
}

fs::path images_dir() { return panel_runtime_dir() / "images"; }

// Compares the prefix only, so parameters after the type do not matter. Text with no known prefix,
// bare base64 included, is stored as jpg.
std::string_view extension_for(std::string_view data) {
  if (data.starts_with("data:image/png")) return "png";
  if (data.starts_with("data:image/gif")) return "gif";
  if (data.starts_with("data:image/webp")) return "webp";
  return "jpg";
}

std::string_view media_type(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return "image/jpeg";
}

// The stored files of an id, in the load order.
std::vector<std::pair<fs::path, std::string_view>> stored_files(const std::string& id) {
  std::vector<std::pair<fs::path, std::string_view>> found;
  const fs::path dir = images_dir();
  for (std::string_view ext : kLoadOrder) {
    fs::path file = dir / fmt::format("{}.{}", id, ext);
    // With an error code, a check that fails counts as "not there" instead of throwing.
    std::error_code ec;
    if (fs::exists(file, ec)) found.emplace_back(std::move(file), ext);
  }
  return found;
}

}  // namespace

json save_image(const Args& args) {
  const std::string id = normalize_image_id(args.text("id"));
  const std::string& data = args.text("data");
  const fs::path dir = images_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw CommandError("创建目录失败: " + core::error_text(ec));
  const size_t comma = data.find(',');
  // For `data:image/png;base64,AAAA` the payload is `AAAA`; without a comma the whole text is
  // taken as base64.
  const std::string_view payload = comma == std::string::npos ? std::string_view(data)
                                                               : std::string_view(data).substr(comma + 1);
  // Decoded whole before anything is written: a bad payload never leaves a partial file.
  std::string why;
  const auto bytes = core::base64_decode_strict(payload, why);
  if (!bytes) throw CommandError("base64 解码失败: " + why);
  const fs::path file = dir / fmt::format("{}.{}", id, extension_for(data));
  try {
    core::atomic_write(file, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), 0666);
  } catch (const std::system_error& e) {
    throw CommandError("写入图片失败: " + core::error_text(e.code()));
  }
  return core::utf8_lossy(file.string());
}

json load_image(const Args& args) {
  const std::string id = normalize_image_id(args.text("id"));
  const auto found = stored_files(id);
  if (found.empty()) throw CommandError(fmt::format("图片 {} 不存在", id));
  // The front is the first hit in the load order: with both `a.jpg` and `a.png` stored, the jpg is
  // returned.
  const auto& [file, ext] = found.front();
  std::error_code ec;
  const auto bytes = core::read_file(file, ec);
  if (!bytes) throw CommandError("读取图片失败: " + core::error_text(ec));
  // The media type comes from the file's extension, not from its bytes; jpg and jpeg both give
  // image/jpeg.
  return fmt::format("data:{};base64,{}", media_type(ext), core::base64_encode(core::as_bytes(*bytes)));
}

json delete_image(const Args& args) {
  const std::string id = normalize_image_id(args.text("id"));
  // An id may have files under several extensions, and all are removed. An id with none succeeds
  // too, so deleting twice is no error; a failure stops the loop with the earlier files already
  // gone.
  for (const auto& [file, ext] : stored_files(id)) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) throw CommandError("删除图片失败: " + core::error_text(ec));
  }
  return nullptr;
}

json ensure_data_dir(const Args&) {
  const fs::path root = panel_runtime_dir();
  for (const char* name : {"images", "sessions", "cache"}) {
    const fs::path dir = root / name;
    std::error_code ec;
    // Directories that already exist are no error, so the command can be repeated.
    fs::create_directories(dir, ec);
    if (ec) throw CommandError(fmt::format("创建目录 {} 失败: {}", core::utf8_lossy(dir.string()), core::error_text(ec)));
  }
  return core::utf8_lossy(root.string());
}

}  // namespace commands::assistant
