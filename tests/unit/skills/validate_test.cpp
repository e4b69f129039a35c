// skills_validate: one table of skill folders and the report each gives (codes of errors and
// warnings, passed checks, in the order found), the full text of every issue, and how a skill is
// found.
#include <gtest/gtest.h>

#include "tests/unit/skills/skills_env.hpp"

namespace {
namespace fs = std::filesystem;
using skills_testing::SkillsEnv;

// Builds skill folders on disk, runs the command on them through the dispatcher and compares the
// JSON report it returns. `make` turns a map of paths into a folder named `demo`, `ok_async` waits
// for the reply, and `codes` reduces a list of issues to what the table compares. The table rows
// share one test body, while the two tests after it use the same fixture for whole issue objects
// and for the lookup of a skill by name. Folders stay on disk for the length of a test, so a test
// that builds `demo` again must remove the earlier one first.
const std::string kGood = "---\ndescription: Greets\nfullPath: ~/skills/demo\n---\n# Demo\nSays hello nicely.\n";

struct ValidateCase {
  const char* name;
  // Being a map, it can't hold a path twice, and files are made in sorted order rather than the
  // order of the row.
  std::map<std::string, std::string> files;  // path in the skill folder -> content; "dir/" makes a folder
  // Compared as exact lists, so order and repeats count: the last row names UNNECESSARY_FILE three
  // times, once for each stray file.
  std::vector<std::string> errors, warnings, passed;
};

// The command base gives the calls and registers the commands, and the parameter interface adds
// GetParam(). Keeping the two apart lets TEST_P and TEST_F share this fixture.
class SkillValidate : public testing_support::CommandTest<ordered_json>,
                      public testing::WithParamInterface<ValidateCase> {
 protected:
  // Takes the codes in report order. An issue must have a string under `code`: the elements are
  // const, so a lookup can't add a missing key.
  static std::vector<std::string> codes(const ordered_json& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i["code"]);
    return out;
  }
  // Adds to whatever `root`/demo already holds and deletes nothing. The folder is created first,
  // so even an empty map gives an existing skill folder.
  fs::path make(const std::map<std::string, std::string>& files, const fs::path& root) {
    const fs::path dir = root / "demo";
    fs::create_directories(dir);
    for (const auto& [path, content] : files) {
      // Paths must not be empty, because back() needs a character. A name such as
      // "node_modules/zod/" creates its parents too, which is how rows fake an installed package.
      if (path.back() == '/') {
        fs::create_directories(dir / path);
      } else {
        env_.write(dir / path, content);
      }
    }
    return dir;
  }
  // gtest builds a new fixture object for each test, so files made in one row are not in the
  // environment object of the next.
  SkillsEnv env_;
};

TEST_P(SkillValidate, ReportsWhatTheFolderHolds) {
  const ValidateCase& c = GetParam();
  make(c.files, env_.custom_root());
  // A skill with errors still gives a successful reply: the findings are in the report, and the
  // call itself must not fail.
  ordered_json report = ok_async("skills_validate", {{"name", "demo"}});
  EXPECT_EQ(codes(report["issues"]), c.errors);
  EXPECT_EQ(codes(report["warnings"]), c.warnings);
  EXPECT_EQ(report["passed"].get<std::vector<std::string>>(), c.passed);
  // Only errors make a skill invalid. The partly installed row has one warning and no error, so
  // `valid` must be true.
  EXPECT_EQ(report["valid"], c.errors.empty());
  // ordered_json compares objects with their key order, so the reply must list errors, passed,
  // warnings in this order. The row without SKILL.md gives 1, 2 and 0.
  EXPECT_EQ(report["summary"], (ordered_json{{"errors", c.errors.size()},
                                             {"passed", c.passed.size()},
                                             {"warnings", c.warnings.size()}}));
}

// One plain and one scoped name: the scoped package is looked for in the nested folder
// node_modules/@s/p, and the count of dependencies is 2.
const std::string kPkgDeps = R"({"name":"demo","dependencies":{"zod":"1","@s/p":"1"}})";

// The body rows fix the limit in UTF-8 bytes, not characters. Without the final line end, three
// Chinese characters are 9 bytes and too short, while "ab", "---" and "cde" with two line breaks
// are 10 and enough; dropping the dashes would leave too little. The dependency rows separate
// three outcomes: no node_modules is an error, a folder lacking a package is a warning, and a
// complete one adds a passed check. An empty dependencies object needs no node_modules and gets no
// "installed" entry.
INSTANTIATE_TEST_SUITE_P(
    Table, SkillValidate,
    testing::Values(
        ValidateCase{"well formed without package",
                     {{"SKILL.md", kGood}},
                     {},
                     {"MISSING_PACKAGE_JSON"},
                     {"SKILL.md 存在", "frontmatter.description 字段存在且非空", "frontmatter.fullPath 字段存在且非空",
                      "SKILL.md 正文内容完整"}},
        ValidateCase{"no SKILL.md", {{"package.json", R"({"name":"demo"})"}}, {"MISSING_SKILL_MD"}, {},
                     {"package.json 存在", "package.json.name 与目录名一致"}},
        ValidateCase{"no fullPath",
                     {{"SKILL.md", "---\ndescription: d\n---\nlong enough body text\n"}},
                     {"MISSING_REQUIRED_FIELD"},
                     {"MISSING_PACKAGE_JSON"},
                     {"SKILL.md 存在", "frontmatter.description 字段存在且非空", "SKILL.md 正文内容完整"}},
        ValidateCase{"relative fullPath warns",
                     {{"SKILL.md", "---\ndescription: d\nfullPath: skills/demo\n---\nlong enough body text\n"}},
                     {},
                     {"INVALID_FULLPATH_FORMAT", "MISSING_PACKAGE_JSON"},
                     {"SKILL.md 存在", "frontmatter.description 字段存在且非空", "frontmatter.fullPath 字段存在且非空",
                      "SKILL.md 正文内容完整"}},
        ValidateCase{"drive path and dot path pass",
                     {{"SKILL.md", "---\ndescription: d\nfullPath: C:\\skills\\demo\n---\nlong enough body text\n"}},
                     {},
                     {"MISSING_PACKAGE_JSON"},
                     {"SKILL.md 存在", "frontmatter.description 字段存在且非空", "frontmatter.fullPath 字段存在且非空",
                      "SKILL.md 正文内容完整"}},
        ValidateCase{"no front matter: body still checked",
                     {{"SKILL.md", "# Demo\nno markers at all in this file\n"}},
                     {"INVALID_FRONTMATTER"},
                     {"EMPTY_SKILL_CONTENT", "MISSING_PACKAGE_JSON"},
                     {"SKILL.md 存在"}},
        ValidateCase{"body of three Chinese characters is short",
                     {{"SKILL.md", "---\ndescription: d\nfullPath: /x\n---\n你好吗\n"}},
                     {},
                     {"EMPTY_SKILL_CONTENT", "MISSING_PACKAGE_JSON"},
                     {"SKILL.md 存在", "frontmatter.description 字段存在且非空", "frontmatter.fullPath 字段存在且非空"}},
        ValidateCase{"body of four Chinese characters is enough",
                     {{"SKILL.md", "---\ndescription: d\nfullPath: /x\n---\n\n  你好吗呀 \n"}},
                     {},
                     {"MISSING_PACKAGE_JSON"},
                     {"SKILL.md 存在", "frontmatter.description 字段存在且非空", "frontmatter.fullPath 字段存在且非空",
                      "SKILL.md 正文内容完整"}},
        ValidateCase{"a rule inside the body counts with its dashes",
                     {{"SKILL.md", "---\ndescription: d\nfullPath: /x\n---\nab\n---\ncde\n"}},
                     {},
                     {"MISSING_PACKAGE_JSON"},
                     {"SKILL.md 存在", "frontmatter.description 字段存在且非空", "frontmatter.fullPath 字段存在且非空",
                      "SKILL.md 正文内容完整"}},
        ValidateCase{"package with empty dependencies and no node_modules",
                     {{"SKILL.md", kGood}, {"package.json", R"({"name":"demo","dependencies":{}})"}},
                     {},
                     {},
                     {"SKILL.md 存在", "frontmatter.description 字段存在且非空", "frontmatter.fullPath 字段存在且非空",
                      "SKILL.md 正文内容完整", "package.json 存在", "package.json.name 与目录名一致",
                      "package.json 声明了 0 个依赖"}},
        ValidateCase{"dependencies without node_modules",
                     {{"SKILL.md", kGood}, {"package.json", kPkgDeps}},
                     {"NODE_MODULES_MISSING"},
                     {},
                     {"SKILL.md 存在", "frontmatter.description 字段存在且非空", "frontmatter.fullPath 字段存在且非空",
                      "SKILL.md 正文内容完整", "package.json 存在", "package.json.name 与目录名一致",
                      "package.json 声明了 2 个依赖"}},
        ValidateCase{"dependencies partly installed",
                     {{"SKILL.md", kGood}, {"package.json", kPkgDeps}, {"node_modules/zod/", ""}},
                     {},
                     {"MISSING_NPM_DEPS"},
                     {"SKILL.md 存在", "frontmatter.description 字段存在且非空", "frontmatter.fullPath 字段存在且非空",
                      "SKILL.md 正文内容完整", "package.json 存在", "package.json.name 与目录名一致",
                      "package.json 声明了 2 个依赖"}},
        ValidateCase{"dependencies all installed",
                     {{"SKILL.md", kGood}, {"package.json", kPkgDeps}, {"node_modules/zod/", ""}, {"node_modules/@s/p/", ""}},
                     {},
                     {},
                     {"SKILL.md 存在", "frontmatter.description 字段存在且非空", "frontmatter.fullPath 字段存在且非空",
                      "SKILL.md 正文内容完整", "package.json 存在", "package.json.name 与目录名一致",
                      "package.json 声明了 2 个依赖", "所有 npm 依赖已安装"}},
        ValidateCase{"dependencies as an array are not checked",
                     {{"SKILL.md", kGood}, {"package.json", R"({"name":"other","dependencies":["zod"]})"}},
                     {},
                     {"NAME_MISMATCH"},
                     {"SKILL.md 存在", "frontmatter.description 字段存在且非空", "frontmatter.fullPath 字段存在且非空",
                      "SKILL.md 正文内容完整", "package.json 存在"}},
        ValidateCase{"package not JSON",
                     {{"SKILL.md", kGood}, {"package.json", "{name: demo"}},
                     {"INVALID_PACKAGE_JSON"},
                     {},
                     {"SKILL.md 存在", "frontmatter.description 字段存在且非空", "frontmatter.fullPath 字段存在且非空",
                      "SKILL.md 正文内容完整", "package.json 存在"}},
        ValidateCase{"stray documentation files, whatever else was found",
                     {{"README.md", "x"}, {"README.txt", "x"}, {"readme.md", "x"}},
                     {"MISSING_SKILL_MD"},
                     {"MISSING_PACKAGE_JSON", "UNNECESSARY_FILE", "UNNECESSARY_FILE", "UNNECESSARY_FILE"},
                     {}}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores here, and names must be unique: "no
      // SKILL.md" becomes "no_SKILL_md". Two rows that differ only in punctuation would collide.
      std::string n = info.param.name;
      // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// Runs outside the table, so GetParam() must not be used here. Three folders are checked in turn:
// one with warnings only, one whose files can't be parsed, and one with required fields missing.
TEST_F(SkillValidate, IssuesCarryTheirTexts) {
  // Gives five warnings and no error. The empty node_modules matters: without it the two
  // dependencies would give the NODE_MODULES_MISSING error instead of the MISSING_NPM_DEPS
  // warning.
  make({{"SKILL.md", "---\ndescription: d\nfullPath: rel/x\n---\nshort\n"},
        {"package.json", R"({"name":"pkg-name","dependencies":{"b":"1","a":"1"}})"},
        {"node_modules/", ""},
        {"readme.md", "x"}},
       env_.custom_root());
  ordered_json report = ok_async("skills_validate", {{"name", "demo"}});
  const std::string at = report["validatedAt"];
  // 25 is 19 characters of date and time to the second plus 6 for the offset. The size is tested
  // first because size() - 6 would wrap around on a shorter string.
  EXPECT_TRUE(at.size() >= 25 && at.compare(at.size() - 6, 6, "+00:00") == 0) << at;
  // The time differs on each run, so it is taken out before the whole report is compared.
  report.erase("validatedAt");
  // The package declares `b` before `a`, yet the missing ones are expected sorted. `name` is the
  // folder's name, not the one in package.json.
  EXPECT_EQ(report, ordered_json::parse(R"({"issues":[],"name":"demo","passed":["SKILL.md 存在",
    "frontmatter.description 字段存在且非空","frontmatter.fullPath 字段存在且非空","package.json 存在",
    "package.json 声明了 2 个依赖"],"summary":{"errors":0,"passed":5,"warnings":5},"valid":true,"warnings":[
    {"code":"INVALID_FULLPATH_FORMAT","level":"warning","message":"fullPath 格式可能不正确: rel/x","suggestion":"建议使用绝对路径或 ~ 开头"},
    {"code":"EMPTY_SKILL_CONTENT","level":"warning","message":"SKILL.md 正文内容为空或过短","suggestion":"添加 skill 的使用说明、功能描述等详细内容"},
    {"code":"NAME_MISMATCH","level":"warning","message":"package.json 中的 name 'pkg-name' 与目录名 'demo' 不一致","suggestion":"确保 package.json 的 name 字段与 skill 目录名一致"},
    {"code":"MISSING_NPM_DEPS","level":"warning","message":"缺少 2 个 npm 依赖: a, b","missingDeps":["a","b"],"suggestion":"运行 npm install 安装依赖"},
    {"code":"UNNECESSARY_FILE","level":"warning","message":"发现不必要的文件: readme.md","suggestion":"Skill 文档应放在 SKILL.md 中，删除 README.md"}]})"));

  fs::remove_all(env_.custom_root() / "demo");
  // Both files are broken at once to show that bad front matter does not stop the package check.
  make({{"SKILL.md", "no front matter"}, {"package.json", "[1,"}, {"node_modules/", ""}}, env_.custom_root());
  report = ok_async("skills_validate", {{"name", "demo"}});
  EXPECT_EQ(report["issues"], ordered_json::parse(R"([
    {"code":"INVALID_FRONTMATTER","level":"error","message":"SKILL.md frontmatter 格式不正确","suggestion":"确保 frontmatter 以 --- 开头和结尾，包含正确的 YAML 格式"},
    {"code":"INVALID_PACKAGE_JSON","level":"error","message":"package.json 格式不正确","suggestion":"确保 package.json 是有效的 JSON 格式"}])"));
  EXPECT_FALSE(report["valid"]);

  // The node_modules left by the previous folder would hide the NODE_MODULES_MISSING error
  // expected next.
  fs::remove_all(env_.custom_root() / "demo");
  // This front matter parses but lacks both required fields, so each gets its own issue,
  // description first.
  make({{"SKILL.md", "---\nname: demo\n---\n"}, {"package.json", R"({"dependencies":{"x":"1"}})"}}, env_.custom_root());
  report = ok_async("skills_validate", {{"name", "demo"}});
  EXPECT_EQ(report["issues"], ordered_json::parse(R"([
    {"code":"MISSING_REQUIRED_FIELD","field":"description","level":"error","message":"SKILL.md frontmatter 缺少必要字段: description","suggestion":"在 frontmatter 中添加 description: <值>"},
    {"code":"MISSING_REQUIRED_FIELD","field":"fullPath","level":"error","message":"SKILL.md frontmatter 缺少必要字段: fullPath","suggestion":"在 frontmatter 中添加 fullPath: <值>"},
    {"code":"NODE_MODULES_MISSING","level":"error","message":"package.json 声明了依赖但 node_modules 不存在","suggestion":"运行 npm install 安装依赖"}])"));
  // The package has no name, and that gives no NAME_MISMATCH; the empty body is the single
  // warning.
  EXPECT_EQ(codes(report["warnings"]), (std::vector<std::string>{"EMPTY_SKILL_CONTENT"}));
  EXPECT_EQ(report["warnings"][0]["level"], "warning");
}

TEST_F(SkillValidate, FindsTheSkillAmongTheDefaultRootsOnly) {
  // Placed under the other root this time, with no `demo` in the custom one, so success proves
  // that this root is searched too.
  make({{"SKILL.md", kGood}}, env_.claude_root());
  EXPECT_EQ(ok_async("skills_validate", {{"name", "demo"}})["valid"], true);

  // The extra braces make `list` an array with one agent object, whose workspace is the `ws`
  // folder.
  env_.write_config({{"agents", {{"list", {{{"id", "ops"}, {"workspace", (env_.root() / "ws").string()}}}}}}});
  env_.skill(env_.root() / "ws/skills", "agent-only");
  // The skill lies in the skills folder of a configured agent's workspace, yet it must be reported
  // as absent: validation does not search there.
  EXPECT_EQ(error_async("skills_validate", {{"name", "agent-only"}}), "Skill「agent-only」不存在");
  // A name that steps to a parent folder gets its own error text, distinct from that of a skill
  // not found.
  EXPECT_EQ(error_async("skills_validate", {{"name", "../a"}}), "无效的 Skill 名称");
}

}  // namespace
