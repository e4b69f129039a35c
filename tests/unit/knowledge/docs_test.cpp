// Knowledge base documents through the dispatcher: adding, reading (the cut at 204,800 bytes, lossy
// decoding), rich documents and their cache, deleting, the tool probe, and the converters: which
// one runs with which arguments, the fallbacks, the scratch place of spreadsheets, a hanging one.
// The converters are the stand-ins of tests/fakes/converters, alone on the panel's PATH; the last
// tests use the machine's real pdftotext and pandoc.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "tests/unit/knowledge/kb_env.hpp"

namespace {
namespace fs = std::filesystem;
using kb_testing::KbEnv;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::slurp;

// Expected answer for a PDF that no converter could read. "PDF" occurs in it only once in
// capitals, so a test can swap that word to get the text for another type.
const std::string kPdfPlaceholder =
    "[此文件为 PDF 格式，文本提取失败。请确保已安装 pandoc 或 pdftotext 工具。]\n\n安装方法:\nmacOS: brew install "
    "pandoc poppler\nWindows: choco install pandoc\nLinux: sudo apt install pandoc poppler-utils";

class KbDocuments : public testing_support::CommandTest<json> {
 protected:
  // Each test starts with one empty library made through the command itself. env_ is a member, so
  // its home and PATH are already in place when this runs.
  void SetUp() override { id_ = ok_async("kb_create_library", {{"name", "L"}, {"desc", ""}})["id"]; }

  fs::path files() const { return env_.kb_root() / id_ / "files"; }
  json meta() const { return json::parse(slurp(env_.kb_root() / id_ / "meta.json")); }
  // Puts a document into files/ directly and lists it in meta.json.
  void put(const std::string& name, std::string_view data) {
    // Goes through kb_add_text, which starts no extraction even for a rich name. Tests can
    // therefore count converter calls without background jobs adding to the log.
    ok_async("kb_add_text", {{"kbId", id_}, {"name", name}, {"content", std::string(data)}});
  }
  std::string read(const std::string& name) { return ok_async("kb_read_file", {{"kbId", id_}, {"fileName", name}}); }
  // A source file outside the library.
  fs::path source(const std::string& name, std::string_view data) const {
    // Writing the same name again replaces the source's content, which the tests that add a
    // changed document twice rely on.
    return env_.write(env_.root() / "src" / name, data);
  }

  // Its destructor sets the converter timeout back to 120 seconds, so a test that shortens it does
  // not affect the next one.
  KbEnv env_;
  std::string id_;
};

// ---- plain documents -------------------------------------------------------------------------------

TEST_F(KbDocuments, PlainReadIsCutAt204800BytesAndDecodedLossily) {
  struct Case {
    const char* name;
    std::string data;
    std::string want;
  };
  const std::string ascii(300000, 'a');
  // One byte short of the limit, so the cut falls inside the three-byte character that follows.
  // 204,799 + 1 = 204,800: only its first byte is kept, and decoding turns that into one
  // replacement character.
  const std::string head(204799, 'b');
  // In bad.csv the two invalid bytes each become a replacement character of their own, and the
  // text around them stays. A .ppt name is not treated as rich: its bytes come back instead of the
  // placeholder.
  const std::vector<Case> cases = {
      {"ascii.txt", ascii, std::string(204800, 'a')},
      {"cut.md", head + "中" + "tail", head + "\xEF\xBF\xBD"},
      {"bad.csv", "ok\xff\xfe!", "ok\xEF\xBF\xBD\xEF\xBF\xBD!"},
      {"slides.ppt", "ppt bytes", "ppt bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.name, c.data);
    EXPECT_EQ(read(c.name), c.want);
  }
  EXPECT_TRUE(env_.conv_calls().empty());
}

TEST_F(KbDocuments, AddTextStoresBytesAndReplacesEntriesOfTheName) {
  put("a.txt", "one");
  put("b.txt", "two");
  put("a.txt", "три");
  // The second a.txt dropped the old entry and was appended, so b.txt has moved to the front and
  // the name is listed once.
  const json listed = meta()["files"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "b.txt");
  EXPECT_EQ(listed[1]["name"], "a.txt");
  // The size counts bytes, not characters: three Cyrillic letters take two bytes each in UTF-8.
  EXPECT_EQ(listed[1]["size"], 6);
  EXPECT_EQ(slurp(files() / "a.txt"), "три");
  EXPECT_EQ(ok_async("kb_list_files", {{"kbId", id_}}), listed);
}

TEST_F(KbDocuments, AddFileCopiesAndMovesTheEntryToTheEnd) {
  // No name is passed: the document takes the last component of the source path, here r.txt.
  const json first = ok_async("kb_add_file", {{"kbId", id_}, {"sourcePath", source("r.txt", "12345").string()}});
  put("other.txt", "o");
  const json second = ok_async("kb_add_file", {{"kbId", id_}, {"sourcePath", source("r.txt", "1234567").string()}});
  EXPECT_EQ(second["size"], 7);
  const json listed = meta()["files"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "other.txt");
  // The command answers with the very entry it stored in meta.json, so a caller can show it
  // without listing again.
  EXPECT_EQ(listed[1], second);
  EXPECT_EQ(slurp(files() / "r.txt"), "1234567");
  EXPECT_EQ(first.size(), 3u);
}

TEST_F(KbDocuments, AddFileRefusals) {
  // The folder has a document's name on purpose: existing is not enough, and a directory gets the
  // same message as a missing path.
  const fs::path dir = env_.root() / "src" / "folder.pdf";
  fs::create_directories(dir);
  EXPECT_EQ(error_async("kb_add_file", {{"kbId", id_}, {"sourcePath", dir.string()}}), "源文件不存在: " + dir.string());
  const std::string missing = (env_.root() / "nope.txt").string();
  EXPECT_EQ(error_async("kb_add_file", {{"kbId", id_}, {"sourcePath", missing}}), "源文件不存在: " + missing);
  // A refused source leaves neither a copy in files/ nor an entry in meta.json.
  EXPECT_TRUE(fs::is_empty(files()));
  EXPECT_EQ(meta()["files"], json::array());
}

TEST_F(KbDocuments, AnUnknownLibraryKeepsTheDocumentButFails) {
  EXPECT_EQ(error_async("kb_add_text", {{"kbId", "ghost"}, {"name", "a.txt"}, {"content", "x"}}),
            "读取 meta.json 失败: No such file or directory (os error 2)");
  // The bytes are written before meta.json is read, so the failing call still leaves the document,
  // in a folder it had to make.
  EXPECT_EQ(slurp(env_.kb_root() / "ghost" / "files" / "a.txt"), "x");
}

TEST_F(KbDocuments, FilesOfAnotherShape) {
  env_.write(env_.kb_root() / id_ / "meta.json", R"({"files":"x"})");
  // Listing hands back whatever `files` holds without checking its type. Adding has to append to
  // it and so insists on an array.
  EXPECT_EQ(ok_async("kb_list_files", {{"kbId", id_}}), "x");
  EXPECT_EQ(error_async("kb_add_text", {{"kbId", id_}, {"name", "a.txt"}, {"content", "x"}}),
            "meta.json files 字段异常");
  env_.write(env_.kb_root() / id_ / "meta.json", R"({"name":"no files"})");
  // A meta.json with no `files` key at all lists as empty rather than failing.
  EXPECT_EQ(ok_async("kb_list_files", {{"kbId", id_}}), json::array());
}

TEST_F(KbDocuments, ReadOfAMissingDocument) {
  EXPECT_EQ(error_async("kb_read_file", {{"kbId", id_}, {"fileName", "gone.txt"}}), "文件不存在: gone.txt");
  // A directory under the asked name counts as missing, as it does for a source file.
  fs::create_directories(files() / "dir.txt");
  EXPECT_EQ(error_async("kb_read_file", {{"kbId", id_}, {"fileName", "dir.txt"}}), "文件不存在: dir.txt");
}

TEST_F(KbDocuments, DeleteRemovesDocumentCacheAndEntriesEvenOfAbsentNames) {
  put("a.pdf", "%PDF");
  env_.write(files() / "a.pdf.extracted.txt", "cached");
  // ghost.docx has a cache and, below, an entry in meta.json, but no document. Deleting must clean
  // up both although the main file is not there.
  env_.write(files() / "ghost.docx.extracted.txt", "left over");
  auto m = meta();
  m["files"].push_back({{"name", "ghost.docx"}, {"size", 1}, {"addedAt", "x"}});
  env_.write(env_.kb_root() / id_ / "meta.json", m.dump());

  EXPECT_EQ(ok_async("kb_delete_file", {{"kbId", id_}, {"fileName", "a.pdf"}}), "ok");
  EXPECT_EQ(ok_async("kb_delete_file", {{"kbId", id_}, {"fileName", "ghost.docx"}}), "ok");
  // files/ being empty shows that the caches went as well: a.pdf had two files there and
  // ghost.docx had one.
  EXPECT_TRUE(fs::is_empty(files()));
  EXPECT_EQ(meta()["files"], json::array());
}

// ---- rich documents and converters -----------------------------------------------------------------

TEST_F(KbDocuments, RichByNameWithNoConverterGivesThePlaceholder) {
  struct Case {
    const char* name;
    const char* ext;
  };
  // The suffix is matched without regard to case, and the placeholder shows it in capitals:
  // "Report.PDF" and "a.Docx" give PDF and DOCX. PATH holds no converter here, so each read has to
  // fall through to the placeholder.
  for (const Case& c : {Case{"Report.PDF", "PDF"}, Case{"a.Docx", "DOCX"}, Case{"b.doc", "DOC"}, Case{"c.xls", "XLS"},
                        Case{"d.pptx", "PPTX"}}) {
    SCOPED_TRACE(c.name);
    put(c.name, "binary");
    std::string want = kPdfPlaceholder;
    want.replace(want.find("PDF"), 3, c.ext);
    EXPECT_EQ(read(c.name), want);
    // The placeholder is never saved as extracted text. If it were, later reads would take it from
    // the cache even after a converter had been installed.
    EXPECT_FALSE(fs::exists(files() / (std::string(c.name) + ".extracted.txt")));
  }
  // A rich name that is only its suffix has no extension: the file itself is its text.
  put(".pdf", "just text");
  EXPECT_EQ(read(".pdf"), "just text");
}

struct ConvCase {
  const char* title;
  const char* doc;
  std::vector<const char*> present;
  std::vector<std::pair<const char*, const char*>> modes;
  std::string want;                     // "" for the placeholder
  std::vector<std::string> programs;    // converters run, in order
};

class KbConverters : public KbDocuments, public testing::WithParamInterface<ConvCase> {};

TEST_P(KbConverters, RunInOrderAndFallBack) {
  const ConvCase& c = GetParam();
  put(c.doc, "document bytes");
  // A bystander whose name is what a spreadsheet converter would naturally give the output of
  // data.xlsx. Converting next to the document would overwrite it, which is why the output has to
  // go to a scratch folder.
  env_.write(files() / "data.csv", "mine");
  // Empties the folder and points PATH at it. The links are then made by hand because converters()
  // takes an initializer list and the row holds a vector.
  env_.converters({});
  for (const char* p : c.present) fs::create_symlink(kb_testing::kFakeConverters / p, env_.conv_bin() / p);
  for (const auto& [p, how] : c.modes) env_.mode(p, how);

  const std::string text = read(c.doc);
  const fs::path cache = files() / (std::string(c.doc) + ".extracted.txt");
  if (c.want.empty()) {
    // The start is enough here, since the failing rows use different document types and the exact
    // text is checked in another test.
    EXPECT_THAT(text, StartsWith("[此文件为 "));
    EXPECT_FALSE(fs::exists(cache));
  } else {
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(slurp(cache), c.want);
  }
  EXPECT_EQ(env_.conv_programs(), c.programs);
  EXPECT_EQ(slurp(files() / "data.csv"), "mine");
  // Scratch folders are gone; nothing but the document, its cache and data.csv is in files/.
  EXPECT_TRUE(fs::is_empty(env_.tmp()));
  for (const auto& e : fs::directory_iterator(files())) {
    const std::string n = e.path().filename().string();
    // Catches converter output left beside the document under an unexpected name.
    EXPECT_TRUE(n == c.doc || n == "data.csv" || n == std::string(c.doc) + ".extracted.txt") << n;
  }
}

// PDFs go to pdftotext and then pandoc, spreadsheets to ssconvert and then libreoffice. A blank
// result counts as a failure: "pdf blank then pandoc" runs both and takes pandoc's text. An absent
// program is skipped and so is not logged, as in "pdf without pdftotext". A .doc is handed to
// pandoc as docx.
INSTANTIATE_TEST_SUITE_P(
    Table, KbConverters,
    testing::Values(
        ConvCase{"pdftotext", "a.pdf", {"pdftotext", "pandoc"}, {}, "pdftotext text of a.pdf\n", {"pdftotext"}},
        ConvCase{"pdf falls to pandoc", "a.pdf", {"pdftotext", "pandoc"}, {{"pdftotext", "fail"}},
                 "pandoc pdf text of a.pdf\n", {"pdftotext", "pandoc"}},
        ConvCase{"pdf blank then pandoc", "a.pdf", {"pdftotext", "pandoc"}, {{"pdftotext", "blank"}},
                 "pandoc pdf text of a.pdf\n", {"pdftotext", "pandoc"}},
        ConvCase{"pdf without pdftotext", "a.pdf", {"pandoc"}, {}, "pandoc pdf text of a.pdf\n", {"pandoc"}},
        ConvCase{"pdf both fail", "a.pdf", {"pdftotext", "pandoc"}, {{"pdftotext", "fail"}, {"pandoc", "fail"}}, "",
                 {"pdftotext", "pandoc"}},
        ConvCase{"pandoc blank", "a.docx", {"pandoc"}, {{"pandoc", "blank"}}, "", {"pandoc"}},
        ConvCase{"doc as docx", "old.doc", {"pandoc"}, {}, "pandoc docx text of old.doc\n", {"pandoc"}},
        ConvCase{"pptx", "s.PPTX", {"pandoc"}, {}, "pandoc pptx text of s.PPTX\n", {"pandoc"}},
        ConvCase{"ssconvert", "data.xlsx", {"ssconvert", "libreoffice", "pandoc"}, {}, "ssconvert,data.xlsx\n",
                 {"ssconvert"}},
        ConvCase{"libreoffice", "data.xlsx", {"libreoffice"}, {}, "libreoffice,data.xlsx\n", {"libreoffice"}},
        ConvCase{"ssconvert fails", "data.xls", {"ssconvert", "libreoffice"}, {{"ssconvert", "fail"}},
                 "libreoffice,data.xls\n", {"ssconvert", "libreoffice"}},
        ConvCase{"spreadsheet both fail", "data.xlsx", {"ssconvert", "libreoffice"},
                 {{"ssconvert", "fail"}, {"libreoffice", "fail"}}, "", {"ssconvert", "libreoffice"}}),
    [](const testing::TestParamInfo<ConvCase>& info) {
      std::string n;
      // GoogleTest allows only letters, digits and underscores in these names, so "pdf both fail"
      // becomes pdf_both_fail. Titles must stay distinct after this. The cast is needed because
      // isalnum is undefined for negative values.
      for (char ch : std::string(info.param.title)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST_F(KbDocuments, ConverterArgumentVectors) {
  env_.converters({"pdftotext", "pandoc", "ssconvert", "libreoffice"});
  // Makes the spreadsheet go on to libreoffice, so three reads give four calls and each
  // converter's arguments can be checked.
  env_.mode("ssconvert", "fail");
  put("a.pdf", "x");
  put("b.docx", "x");
  put("c.xlsx", "x");
  // Reads run their converters before they answer, so this order fixes the order of the log
  // entries below.
  read("a.pdf");
  read("b.docx");
  read("c.xlsx");
  const auto calls = env_.conv_calls();
  ASSERT_EQ(calls.size(), 4u);
  // The final "-" makes pdftotext write to standard output. Without it the text would go to a .txt
  // file beside the PDF.
  EXPECT_EQ(calls[0]["argv"], json({"-layout", (files() / "a.pdf").string(), "-"}));
  EXPECT_EQ(calls[1]["argv"], json({"-f", "docx", "-t", "plain", "--wrap=none", (files() / "b.docx").string()}));
  const std::string csv = calls[2]["argv"][1];
  EXPECT_EQ(calls[2]["argv"][0], (files() / "c.xlsx").string());
  EXPECT_EQ(fs::path(csv).filename(), "c.xlsx.tmp.csv");
  EXPECT_EQ(fs::path(csv).parent_path().parent_path(), env_.tmp());  // a fresh folder of its own
  const json lo = calls[3]["argv"];
  ASSERT_EQ(lo.size(), 6u);
  // The first four arguments are fixed and compared as a group. The output folder after them has a
  // changing name, so only its beginning can be checked.
  EXPECT_EQ(json({lo[0], lo[1], lo[2], lo[3]}), json({"--headless", "--convert-to", "csv", "--outdir"}));
  EXPECT_TRUE(fs::path(lo[4].get<std::string>()).string().starts_with(env_.tmp().string()));
  EXPECT_EQ(lo[5], (files() / "c.xlsx").string());
  // The scratch space is removed after a failed conversion as well as after a successful one.
  EXPECT_TRUE(fs::is_empty(env_.tmp()));
}

TEST_F(KbDocuments, ACachedTextIsReadWithoutAConverter) {
  env_.converters({"pdftotext", "pandoc"});
  put("r.pdf", "x");
  env_.write(files() / "r.pdf.extracted.txt", "  from cache \n");
  // The cache comes back exactly as stored, with its surrounding blanks: nothing trims it on
  // reading.
  EXPECT_EQ(read("r.pdf"), "  from cache \n");
  // Working converters are on PATH, so an empty log proves they were not needed.
  EXPECT_TRUE(env_.conv_calls().empty());
}

TEST_F(KbDocuments, AddTextUnderARichNameStartsNoExtractionAndReadsALeftoverCache) {
  env_.converters({"pdftotext", "pandoc"});
  env_.write(files() / "notes.pdf.extracted.txt", "earlier text");
  put("notes.pdf", "typed notes");
  EXPECT_EQ(read("notes.pdf"), "earlier text");
  EXPECT_TRUE(env_.conv_calls().empty());
}

TEST_F(KbDocuments, AddFileExtractsInTheBackground) {
  env_.converters({"pdftotext"});
  const json entry = ok_async("kb_add_file", {{"kbId", id_}, {"sourcePath", source("bg.pdf", "%PDF").string()}});
  EXPECT_EQ(entry["name"], "bg.pdf");
  // Nothing has read the document yet, so a cache appearing here can only come from the job that
  // kb_add_file started.
  ASSERT_TRUE(KbEnv::wait_for(files() / "bg.pdf.extracted.txt"));
  EXPECT_EQ(read("bg.pdf"), "pdftotext text of bg.pdf\n");
}

TEST_F(KbDocuments, AReplacedDocumentReadsTheOldCacheWhileItsExtractionFails) {
  env_.converters({"pdftotext", "pandoc"});
  env_.mode("pdftotext", "fail");
  env_.mode("pandoc", "fail");
  ok_async("kb_add_file", {{"kbId", id_}, {"sourcePath", source("r.pdf", "old").string()}});
  // Planted by hand because both converters fail and would write none. Adding the file again must
  // leave it alone.
  env_.write(files() / "r.pdf.extracted.txt", "old text");
  ok_async("kb_add_file", {{"kbId", id_}, {"sourcePath", source("r.pdf", "newer").string()}});
  // Answered from the cache without running anything, so the four calls awaited below are two adds
  // times two converters.
  EXPECT_EQ(read("r.pdf"), "old text");
  EXPECT_EQ(meta()["files"].back()["size"], 5);
  // Both background extractions tried both converters and wrote nothing.
  ASSERT_TRUE(env_.wait_for_calls(4));
  // Checked only after the last of the four converter calls has been logged, since the jobs run
  // beside the test.
  EXPECT_EQ(slurp(files() / "r.pdf.extracted.txt"), "old text");
}

TEST_F(KbDocuments, AHangingConverterIsKilledAndThePlaceholderAnswers) {
  // Both converters hang, and with the normal 120 seconds this test would take minutes.
  commands::set_kb_converter_timeout(std::chrono::milliseconds(1500));
  env_.converters({"pdftotext", "pandoc"});
  env_.mode("pdftotext", "hang");
  env_.mode("pandoc", "hang");
  put("slow.pdf", "x");
  EXPECT_EQ(read("slow.pdf"), kPdfPlaceholder);
  // A timeout is treated like any other failure: pandoc still gets its turn after pdftotext was
  // stopped.
  EXPECT_EQ(env_.conv_programs(), (std::vector<std::string>{"pdftotext", "pandoc"}));
}

// ---- the tool probe -------------------------------------------------------------------------------

struct ProbeCase {
  const char* title;
  std::vector<const char*> present;
  std::vector<std::pair<const char*, const char*>> modes;
  // Expected answers for the two tools. The hint and `supported` are derived from them in the
  // test.
  bool pandoc, pdftotext;
  // A pdftotext that does not satisfy the first probe is run a second time. The "old pdftotext"
  // row is accepted on that second run, while the hanging one in "broken" fails both, so each
  // expects 2.
  int pdftotext_runs;
};

class KbProbe : public KbDocuments, public testing::WithParamInterface<ProbeCase> {};

TEST_P(KbProbe, ReportsTheTwoConverters) {
  const ProbeCase& c = GetParam();
  // The "broken" row hangs pdftotext twice, which would take up to four minutes with the normal
  // limit.
  commands::set_kb_converter_timeout(std::chrono::milliseconds(1500));
  env_.converters({});
  for (const char* p : c.present) fs::create_symlink(kb_testing::kFakeConverters / p, env_.conv_bin() / p);
  for (const auto& [p, how] : c.modes) env_.mode(p, how);
  // The hint says all is ready only with both tools, while either one is enough for `supported`.
  // With pandoc alone the answer is supported, yet still carries the install hint.
  const bool both = c.pandoc && c.pdftotext;
  EXPECT_EQ(ok_async("kb_check_extract_tools"),
            (json{{"installHint", both ? "所有工具已就绪" : "brew install pandoc poppler"},
                  {"pandoc", c.pandoc},
                  {"pdftotext", c.pdftotext},
                  {"supported", c.pandoc || c.pdftotext}}));
  int runs = 0;
  // Each comparison adds 0 or 1. Only pdftotext runs are counted, as pandoc's number is not part
  // of the table.
  for (const auto& call : env_.conv_calls()) runs += call["prog"] == "pdftotext";
  EXPECT_EQ(runs, c.pdftotext_runs);
}

INSTANTIATE_TEST_SUITE_P(Table, KbProbe,
                         testing::Values(ProbeCase{"none", {}, {}, false, false, 0},
                                         ProbeCase{"both", {"pandoc", "pdftotext"}, {}, true, true, 1},
                                         ProbeCase{"pandoc", {"pandoc"}, {}, true, false, 0},
                                         ProbeCase{"pdftotext", {"pdftotext"}, {}, false, true, 1},
                                         ProbeCase{"old pdftotext", {"pandoc", "pdftotext"}, {{"pdftotext", "v99"}},
                                                   true, true, 2},
                                         ProbeCase{"broken", {"pandoc", "pdftotext"},
                                                   {{"pandoc", "fail"}, {"pdftotext", "hang"}}, false, false, 2}),
                         [](const testing::TestParamInfo<ProbeCase>& info) {
                           std::string n;
                           for (char ch : std::string(info.param.title)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

// ---- the machine's real converters ----------------------------------------------------------------

// A one-page PDF whose page shows `text` (offsets of the cross-reference table computed here).
std::string tiny_pdf(const std::string& text) {
  // Entry i becomes PDF object i + 1, and the references such as "4 0 R" depend on that order. The
  // empty fourth entry is the page content, filled in once its length is known.
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  // The text is put between parentheses as it is, so it must not contain unbalanced parentheses or
  // backslashes.
  const std::string stream = "BT /F1 18 Tf 20 60 Td (" + text + ") Tj ET";
  objs[3] = "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    // Taken before the object is appended, so it is the position of its first byte. The header is
    // 9 bytes long, which makes the first offset 9.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The table has one entry more than there are objects, because number 0 is the head of the free
  // list: five objects give "0 6".
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // The format requires entries of exactly 20 bytes, so the zero padding and the blank before
    // the newline both matter.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

bool installed(const char* program) {
  return core::find_program(program, {{"PATH", "/usr/bin:/bin"}}).has_value();
}

TEST_F(KbDocuments, RealConvertersExtractAPdfAndADocxInTheBackground) {
  if (!installed("pdftotext") || !installed("pandoc")) GTEST_SKIP() << "poppler-utils and pandoc are not installed";
  // Must come before the documents are added, as the background jobs look for their converters on
  // PATH.
  env_.real_converters();
  const fs::path pdf = source("hello.pdf", tiny_pdf("Hello knowledge"));
  const fs::path md = source("note.md", "# Title\n\nSome *docx* words.\n");
  const fs::path docx = env_.root() / "src" / "note.docx";
  // The .docx is made by pandoc itself, which avoids keeping a binary sample. The request brings
  // its own PATH.
  core::ProcessRequest make;
  make.program = "pandoc";
  make.args = {md.string(), "-o", docx.string()};
  make.env["PATH"] = "/usr/bin:/bin";
  make.timeout = std::chrono::seconds(120);
  ASSERT_TRUE(core::run_process(make).success());

  ok_async("kb_add_file", {{"kbId", id_}, {"sourcePath", pdf.string()}});
  ok_async("kb_add_file", {{"kbId", id_}, {"sourcePath", docx.string()}});
  // Both caches must exist before PATH is emptied below, or a job still running could lose its
  // converter.
  ASSERT_TRUE(KbEnv::wait_for(files() / "hello.pdf.extracted.txt"));
  ASSERT_TRUE(KbEnv::wait_for(files() / "note.docx.extracted.txt"));
  // Read back from the caches: the converters are gone from the PATH now.
  env_.converters({});
  EXPECT_THAT(read("hello.pdf"), HasSubstr("Hello knowledge"));
  const std::string docx_text = read("note.docx");
  EXPECT_THAT(docx_text, HasSubstr("Title"));
  // The asterisks of the Markdown source are gone: they became formatting in the .docx, and plain
  // output drops that.
  EXPECT_THAT(docx_text, HasSubstr("Some docx words."));
}

TEST_F(KbDocuments, RealConvertersGiveThePlaceholderForAnUnreadablePdf) {
  if (!installed("pdftotext") || !installed("pandoc")) GTEST_SKIP() << "poppler-utils and pandoc are not installed";
  env_.real_converters();
  // Only the name makes this a PDF; the content is not checked on adding. Both real converters
  // have to reject it for the placeholder to appear.
  put("junk.pdf", "this is not a PDF at all");
  EXPECT_EQ(read("junk.pdf"), kPdfPlaceholder);
  EXPECT_FALSE(fs::exists(files() / "junk.pdf.extracted.txt"));
}

}  // namespace
