// Chat images through the dispatcher: the id rule, the extension chosen by the data URL, strict
// base64, the load order with its media types, deletion of every stored form, and the data
// directories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "tests/unit/assistant/assistant_env.hpp"

namespace {
namespace fs = std::filesystem;
using assistant_testing::AssistantTest;
using testing::StartsWith;
using testing_support::slurp;

// Saves, loads and deletes images by id and compares each reply with what lies in the images
// folder under the panel's runtime directory. A save picks the file's extension, a load turns that
// extension back into a media type, and a delete clears the id's files. Some tests place files by
// hand to reach forms a save does not write here. stored() lists the whole folder, so leftover or
// unexpected files show up too.
class AssistantImages : public AssistantTest {
 protected:
  fs::path images() const { return commands::panel_runtime_dir() / "images"; }
  std::vector<std::string> stored() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing folder gives an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(images(), ec)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Eleven bytes make sixteen symbols with one '=' at offset 15; the refusal cases below vary this
// text and count on those offsets.
const std::string kPayload = core::base64_encode(core::as_bytes("image bytes"));  // aW1hZ2UgYnl0ZXM=

TEST_F(AssistantImages, IdRule) {
  struct Case {
    std::string id;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"  img_42 \t", nullptr},
      {"A-z_09", nullptr},
      {std::string(128, 'x'), nullptr},
      {std::string(129, 'x'), "图片 ID 过长"},
      {"   ", "图片 ID 不能为空"},
      {"", "图片 ID 不能为空"},
      {"a/b", "图片 ID 只能包含字母、数字、连字符和下划线"},
      {"a.b", "图片 ID 只能包含字母、数字、连字符和下划线"},
      {"..", "图片 ID 只能包含字母、数字、连字符和下划线"},
      {"图片", "图片 ID 只能包含字母、数字、连字符和下划线"},
      // Length is counted before the characters are looked at.
      {std::string(129, '.'), "图片 ID 过长"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"assistant_save_image", "assistant_load_image", "assistant_delete_image"}) {
      // The payload is valid, so a refusal comes from the id alone, and all three commands must
      // word it alike.
      json args{{"id", c.id}, {"data", kPayload}};
      if (c.error) {
        EXPECT_EQ(error_async(command, args), c.error) << command << " " << c.id;
      } else if (std::string_view(command) == "assistant_save_image") {
        EXPECT_TRUE(call_async(command, args).ok) << c.id;
      }
    }
  }
  EXPECT_EQ(slurp(images() / "img_42.jpg"), "image bytes");
  // Both calls trim the id: it was saved with two spaces and a tab around it, and is found here
  // with other spacing. The bare payload had no data URL, hence the jpg.
  EXPECT_EQ(text_of("assistant_load_image", {{"id", " img_42 "}}), "data:image/jpeg;base64," + kPayload);
}

TEST_F(AssistantImages, ExtensionFollowsTheDataUrl) {
  // The media type of a load comes from the stored extension, not from the URL that was sent: the
  // svg case is kept as case4.jpg and comes back as image/jpeg.
  struct Case {
    std::string data;
    const char* ext;
    const char* mime;
  } cases[] = {
      {"data:image/png;base64," + kPayload, "png", "image/png"},
      {"data:image/gif;base64," + kPayload, "gif", "image/gif"},
      {"data:image/webp;base64," + kPayload, "webp", "image/webp"},
      {"data:image/jpeg;base64," + kPayload, "jpg", "image/jpeg"},
      {"data:image/svg+xml;base64," + kPayload, "jpg", "image/jpeg"},
      {"data:image/pngish;base64," + kPayload, "png", "image/png"},  // only the beginning is compared
      {kPayload, "jpg", "image/jpeg"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh id for each case, because an id can hold several forms at once and a png left by an
    // earlier case would be loaded first.
    const std::string id = fmt::format("case{}", n++);
    const fs::path want = images() / fmt::format("{}.{}", id, c.ext);
    EXPECT_EQ(text_of("assistant_save_image", {{"id", id}, {"data", c.data}}), want.string()) << c.data;
    EXPECT_EQ(slurp(want), "image bytes");
    EXPECT_EQ(text_of("assistant_load_image", {{"id", id}}), fmt::format("data:{};base64,{}", c.mime, kPayload));
  }
}

TEST_F(AssistantImages, StrictBase64Refusals) {
  // Offsets count from the payload, not from the start of the URL. With a space added at the end,
  // the '=' at 15 is no longer in the closing group of four and is itself refused. In "ZXN=" the
  // 'N' is 13 (001101), whose two leftover bits are not zero; 'M', 12, would pass.
  struct Case {
    std::string payload, error;
  } cases[] = {
      {"aW1h\nZ2UgYnl0ZXM=", "base64 解码失败: Invalid symbol 10, offset 4."},
      {"aW1hZ2UgYnl0ZXM", "base64 解码失败: Invalid padding."},
      {"aW1hZ2UgYnl0ZXM= ", "base64 解码失败: Invalid symbol 61, offset 15."},
      {"aW1hZ2UgYnl0ZXN=", "base64 解码失败: Invalid last symbol 78, offset 14."},
      {"aW1h_2Ug", "base64 解码失败: Invalid symbol 95, offset 4."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_async("assistant_save_image", {{"id", "bad"}, {"data", "data:image/png;base64," + c.payload}}),
              c.error)
        << c.payload;
  }
  // The folder is made first and stays; no file of the id is written.
  EXPECT_TRUE(fs::is_directory(images()));
  // Decoding has to come before the file is opened, or a refused save would leave one behind.
  EXPECT_TRUE(stored().empty());
}

TEST_F(AssistantImages, LoadOrderAndDeleteOfEveryForm) {
  text_of("assistant_save_image", {{"id", "x"}, {"data", "data:image/png;base64," + kPayload}});
  const std::string gif = core::base64_encode(core::as_bytes("gif bytes"));
  text_of("assistant_save_image", {{"id", "x"}, {"data", "data:image/gif;base64," + gif}});
  // Saving under another type adds a file and leaves the earlier form in place.
  EXPECT_EQ(stored(), (std::vector<std::string>{"x.gif", "x.png"}));
  // The png wins although the gif was saved later: the order goes by extension, not by age.
  EXPECT_EQ(text_of("assistant_load_image", {{"id", "x"}}), "data:image/png;base64," + kPayload);

  // A hand-placed jpeg form: loaded with the jpeg media type, but png still comes first.
  put(images() / "x.jpeg", "jpeg bytes");
  put(images() / "y.jpeg", "jpeg bytes");
  EXPECT_EQ(text_of("assistant_load_image", {{"id", "x"}}), "data:image/png;base64," + kPayload);
  EXPECT_EQ(text_of("assistant_load_image", {{"id", "y"}}),
            "data:image/jpeg;base64," + core::base64_encode(core::as_bytes("jpeg bytes")));

  // One call removes x.gif, x.png and the hand-placed x.jpeg, and leaves y alone.
  EXPECT_TRUE(ok_async("assistant_delete_image", {{"id", "x"}}).is_null());
  EXPECT_EQ(stored(), (std::vector<std::string>{"y.jpeg"}));
  // The message names the trimmed id.
  EXPECT_EQ(error_async("assistant_load_image", {{"id", " x "}}), "图片 x 不存在");
  // Deleting an id that has no files succeeds, with the same null answer.
  EXPECT_TRUE(ok_async("assistant_delete_image", {{"id", "never"}}).is_null());
}

TEST_F(AssistantImages, DataDirectories) {
  const std::string want = commands::panel_runtime_dir().string();
  EXPECT_EQ(text_of("assistant_ensure_data_dir", json::object()), want);
  for (const char* name : {"images", "sessions", "cache"}) EXPECT_TRUE(fs::is_directory(fs::path(want) / name)) << name;
  // A second call finds the folders already there and still succeeds.
  EXPECT_EQ(text_of("assistant_ensure_data_dir", json::object()), want);

  // Something in the way of one folder: that folder's full path in the failure.
  fs::remove(fs::path(want) / "cache");
  // A regular file now holds the name, so the folder cannot be made.
  put(fs::path(want) / "cache", "x");
  EXPECT_THAT(error_async("assistant_ensure_data_dir", json::object()),
              StartsWith("创建目录 " + (fs::path(want) / "cache").string() + " 失败: "));
}

}  // namespace
