// Checking one installed skill against the rules a well-formed skill follows: SKILL.md with its
// front matter and body, package.json with its dependencies, stray documentation files.
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "commands/skills/skills.hpp"
#include "core/fs.hpp"
#include "core/time_text.hpp"
#include "core/utf8.hpp"
#include "dispatch/command.hpp"

namespace commands::skills {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

// Follows symlinks, so a dangling link counts as absent, and a directory of that name counts as
// present. With the error_code overload a failed lookup does not throw but reads as false.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

json issue(const char* level, const char* code, std::string message, std::string suggestion) {
  // The library turns a braced list into an object when each element is a pair starting with a
  // string, as here.
  return {{"level", level}, {"code", code}, {"message", std::move(message)}, {"suggestion", std::move(suggestion)}};
}

// A path the skill can be found at again: absolute, home-relative, relative to the skill, or a
// drive path.
bool plausible_full_path(std::string_view value) {
  if (value.empty()) return false;
  if (value[0] == '/' || value[0] == '~' || value[0] == '.') return true;
  // A drive path needs its separator: "C:/x" passes, while "C:" and "C:x" do not. The first
  // character is not checked to be a letter.
  return value.size() >= 3 && value[1] == ':' && (value[2] == '/' || value[2] == '\\');
}

// Everything after the front matter's closing marker, "---" inside it kept, without white space
// at both ends.
std::string body_of(std::string_view text) {
  // The text is cut at each "---", so a text made of "---", "a: b", "---" and "Hi --- you" gives
  // an empty piece, "a: b", "Hi " and " you", apart from line breaks. Pieces 0 and 1 are what
  // precedes the opening marker and the front matter itself.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find("---", start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 3;
  }
  std::string rest;
  // The body starts at piece 2, and each later piece gets back the marker that the split removed.
  // With fewer than two markers there is no piece 2, so the body is empty.
  for (std::size_t i = 2; i < pieces.size(); ++i) {
    if (i > 2) rest += "---";
    rest += pieces[i];
  }
  return std::string(core::trim_unicode(rest));
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

// Throws only its own CommandError for a bad name or an absent skill; problems within the skill
// become entries in three arrays. A finding does not end the run, so one call reports on the
// manifest, the package file and stray files together. Only entries in errors make the skill
// invalid.
json validate_skill(const std::string& name) {
  if (!valid_skill_name(name)) throw CommandError("无效的 Skill 名称");
  auto found = find_skill(name, std::nullopt);
  if (!found) throw CommandError("Skill「" + name + "」不存在");
  std::error_code meta_ec;
  // Only the error code matters here. It is set when the path cannot be resolved, and the call
  // then ends with the same message as a failed lookup instead of listing each file as missing.
  [[maybe_unused]] const fs::file_status meta = fs::status(found->path, meta_ec);
  if (meta_ec) throw CommandError("Skill「" + name + "」不存在");
  const fs::path& dir = found->path;

  json errors = json::array(), warnings = json::array(), passed = json::array();

  const fs::path manifest = dir / "SKILL.md";
  if (!present(manifest)) {
    errors.push_back(issue("error", "MISSING_SKILL_MD", "缺少 SKILL.md 文件", "创建 SKILL.md 文件，包含 skill 的描述和使用说明"));
  } else {
    passed.push_back("SKILL.md 存在");
    // Front matter that does not parse gives one error and no findings per field. The body check
    // further down runs either way.
    if (auto front = parse_skill_frontmatter(manifest)) {
      for (const char* key : {"description", "fullPath"}) {
        auto it = front->find(key);
        if (it != front->end() && !it->second.empty()) {
          passed.push_back(fmt::format("frontmatter.{} 字段存在且非空", key));
        } else {
          json missing = issue("error", "MISSING_REQUIRED_FIELD", fmt::format("SKILL.md frontmatter 缺少必要字段: {}", key),
                               fmt::format("在 frontmatter 中添加 {}: <值>", key));
          missing["field"] = key;
          errors.push_back(std::move(missing));
        }
      }
      // An empty fullPath is reported twice, as a missing field above and as a format warning
      // here, because an empty value is never plausible. An absent key gets only the error.
      if (auto it = front->find("fullPath"); it != front->end() && !plausible_full_path(it->second)) {
        warnings.push_back(issue("warning", "INVALID_FULLPATH_FORMAT", "fullPath 格式可能不正确: " + it->second,
                                 "建议使用绝对路径或 ~ 开头"));
      }
    } else {
      errors.push_back(issue("error", "INVALID_FRONTMATTER", "SKILL.md frontmatter 格式不正确",
                             "确保 frontmatter 以 --- 开头和结尾，包含正确的 YAML 格式"));
    }
    std::string error;
    if (auto text = core::read_utf8_file(manifest, error)) {
      // The size is in bytes of UTF-8, not characters: three Chinese characters make 9 bytes and
      // are too short, four make 12 and pass.
      if (body_of(*text).size() >= 10) {
        passed.push_back("SKILL.md 正文内容完整");
      } else {
        warnings.push_back(issue("warning", "EMPTY_SKILL_CONTENT", "SKILL.md 正文内容为空或过短",
                                 "添加 skill 的使用说明、功能描述等详细内容"));
      }
    }
  }

  const fs::path package_file = dir / "package.json";
  if (!present(package_file)) {
    warnings.push_back(
        issue("warning", "MISSING_PACKAGE_JSON", "缺少 package.json 文件", "可选：创建 package.json 以便管理 npm 依赖"));
  } else {
    passed.push_back("package.json 存在");
    std::string error;
    if (auto text = core::read_utf8_file(package_file, error)) {
      // With exceptions turned off, a syntax error yields a discarded value, which the next test
      // turns into a finding.
      json package = json::parse(*text, nullptr, false);
      if (package.is_discarded()) {
        errors.push_back(
            issue("error", "INVALID_PACKAGE_JSON", "package.json 格式不正确", "确保 package.json 是有效的 JSON 格式"));
      } else if (package.is_object()) {
        if (auto it = package.find("name"); it != package.end() && it->is_string()) {
          // get_ref throws on a type mismatch, so it depends on the is_string test above. An
          // absent or non-string name produces no finding.
          const auto& package_name = it->get_ref<const std::string&>();
          if (package_name == name) {
            passed.push_back("package.json.name 与目录名一致");
          } else {
            warnings.push_back(issue("warning", "NAME_MISMATCH",
                                     fmt::format("package.json 中的 name '{}' 与目录名 '{}' 不一致", package_name, name),
                                     "确保 package.json 的 name 字段与 skill 目录名一致"));
          }
        }
        if (auto deps = package.find("dependencies"); deps != package.end() && deps->is_object()) {
          passed.push_back(fmt::format("package.json 声明了 {} 个依赖", deps->size()));
          std::vector<std::string> names;
          // Only the package names are collected; the version ranges play no part in the check.
          for (const auto& item : deps->items()) names.push_back(item.key());
          if (present(dir / "node_modules")) {
            const auto missing = detect_missing_dependencies(names, dir);
            if (missing.empty()) {
              passed.push_back("所有 npm 依赖已安装");
            } else {
              json w = issue("warning", "MISSING_NPM_DEPS",
                             fmt::format("缺少 {} 个 npm 依赖: {}", missing.size(), joined(missing)), "运行 npm install 安装依赖");
              w["missingDeps"] = missing;
              warnings.push_back(std::move(w));
            }
          } else if (!names.empty()) {
            // Reached only when node_modules is absent. An empty dependencies object then yields
            // no error, since there is nothing to install.
            errors.push_back(issue("error", "NODE_MODULES_MISSING", "package.json 声明了依赖但 node_modules 不存在",
                                   "运行 npm install 安装依赖"));
          }
        }
      }
    }
  }

  for (const char* stray : {"README.md", "README.txt", "readme.md"}) {
    if (present(dir / stray)) {
      warnings.push_back(issue("warning", "UNNECESSARY_FILE", fmt::format("发现不必要的文件: {}", stray),
                               "Skill 文档应放在 SKILL.md 中，删除 README.md"));
    }
  }

  // Elements of a braced list are evaluated left to right, so "valid" and "summary" must stay
  // ahead of the entries that move the arrays away; otherwise they would count emptied arrays.
  return {
      {"name", name},
      {"valid", errors.empty()},
      {"summary", {{"errors", errors.size()}, {"warnings", warnings.size()}, {"passed", passed.size()}}},
      {"issues", std::move(errors)},
      {"warnings", std::move(warnings)},
      {"passed", std::move(passed)},
      {"validatedAt", core::rfc3339_utc(std::chrono::system_clock::now())},
  };
}

}  // namespace commands::skills
