// What the assistant's tools added to the shared infrastructure: the strict base64 decoder and the
// per-stream capture limit of child processes.
#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "core/process.hpp"

namespace {

// Round-trips text through the encoder and the strict decoder, then feeds the decoder near misses
// that must give no value and an exact error text. bytes() only puts the plain text into the form
// the decoder returns. The process test reuses one request, first with a capture limit and then
// without.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(StrictBase64, DecodesOnlyWhatTheEncoderWrites) {
  for (std::string_view plain : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\xfe\xfd"}) {
    const std::string coded = core::base64_encode(core::as_bytes(plain));
    std::string error = "untouched";
    EXPECT_EQ(core::base64_decode_strict(coded, error), bytes(plain)) << coded;
  }
  // The symbol in a message is the character's code, 61 for '='. A last symbol fails when its
  // leftover bits are not zero: 'h' is 33 (100001), and one decoded byte leaves four bits over, so
  // "Zh==" is refused where "Zg==" passes.
  struct Case {
    const char* text;
    const char* error;
  } refused[] = {
      {"Zg", "Invalid padding."},
      {"Zg=", "Invalid padding."},
      {"Zm8", "Invalid padding."},
      {"Zg===", "Invalid symbol 61, offset 4."},
      {"Zm8==", "Invalid symbol 61, offset 4."},
      {"Z", "Invalid input length."},
      {"Z===", "Invalid input length."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"-_-_", "Invalid symbol 45, offset 0."},
  };
  for (const auto& c : refused) {
    std::string error;
    EXPECT_FALSE(core::base64_decode_strict(c.text, error).has_value()) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(ProcessCaptureLimit, KeepsTheHeadAndDrainsTheRest) {
  core::ProcessRequest proc;
  proc.program = "sh";
  // Far more than a pipe holds, on both streams: a child blocked on a full pipe would never end.
  proc.args = {"-c", "head -c 3000000 /dev/zero | tr '\\0' o; head -c 3000000 /dev/zero | tr '\\0' e >&2; echo tail"};
  proc.capture_limit = 1000;
  proc.timeout = std::chrono::seconds(60);
  size_t lines = 0;
  auto r = core::run_process_lines(proc, [&](const std::string&, bool) { ++lines; });
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.out, std::string(1000, 'o'));
  EXPECT_EQ(r.err, std::string(1000, 'e'));
  // Standard output is one line, since "tail" follows the o's without a line feed; the unended e's
  // on standard error make the second.
  EXPECT_EQ(lines, 2u) << "line delivery sees everything";

  // The 60-second timeout stays set on the reused request.
  proc.capture_limit.reset();
  proc.args = {"-c", "head -c 200000 /dev/zero"};
  EXPECT_EQ(core::run_process(proc).out.size(), 200000u) << "no limit: everything kept";
}

}  // namespace
