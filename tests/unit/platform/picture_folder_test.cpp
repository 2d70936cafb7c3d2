// The system's picture folder, on a real file system: each test gets a private home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/picture_folder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "support/unprivileged.h"

namespace kadrix {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A private HOME and XDG_CONFIG_HOME, XDG_PICTURES_DIR unset; all restored after.
class PictureFolderTest : public ::testing::Test {
 protected:
  PictureFolderTest() {
    char pattern[] = "/tmp/kadrix-pictures-XXXXXX";
    root = mkdtemp(pattern);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_PICTURES_DIR"}) {
      const char* v = std::getenv(name);
      saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    setenv("HOME", (root / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_PICTURES_DIR");
    fs::create_directories(root / "home");
  }
  ~PictureFolderTest() override {
    for (const auto& [name, value] : saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, ignored);
    fs::remove_all(root, ignored);
  }
  // The files of `folder`, by name.
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
};

TEST_F(PictureFolderTest, NewFilesOwnerOnlyNumberedWhenTakenNeverReplacing) {
  const fs::path folder = root / "home/Pictures/Kadrix";
  std::unique_ptr<PictureFolder> pictures = MakeSystemPictureFolder();
  const std::u16string first = pictures->SaveNew(u"kadrix-2026-12-16-154210", png);
  EXPECT_EQ(Utf16ToUtf8(first), (folder / "kadrix-2026-12-16-154210.png").string());
  // The name taken twice more: -2, then -3; the first file is left as it is.
  const std::vector<uint8_t> other = {1, 2, 3};
  EXPECT_EQ(Utf16ToUtf8(pictures->SaveNew(u"kadrix-2026-12-16-154210", other)),
            (folder / "kadrix-2026-12-16-154210-2.png").string());
  EXPECT_EQ(Utf16ToUtf8(pictures->SaveNew(u"kadrix-2026-12-16-154210", other)),
            (folder / "kadrix-2026-12-16-154210-3.png").string());
  EXPECT_EQ(ReadAll(folder / "kadrix-2026-12-16-154210.png"), png);
  EXPECT_EQ(ReadAll(folder / "kadrix-2026-12-16-154210-3.png"), other);
  // No temporary file is left behind.
  EXPECT_EQ(Names(folder),
            (std::vector<std::string>{"kadrix-2026-12-16-154210-2.png",
                                      "kadrix-2026-12-16-154210-3.png",
                                      "kadrix-2026-12-16-154210.png"}));
  struct stat st {};
  ASSERT_EQ(stat((folder / "kadrix-2026-12-16-154210.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(PictureFolderTest, ThePicturesFolderFromTheEnvironmentThenUserDirsThenHome) {
  const fs::path config = root / "config";
  fs::create_directories(config);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // "@" stands for the test's root folder.
  struct {
    const char* Name;
    const char* Env;       // XDG_PICTURES_DIR, nullptr: unset
    const char* UserDirs;  // the file's text, nullptr: no file
    const char* Expected;  // the pictures folder
  } const cases[] = {
      {"environment", "@/env/Bilder", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n", "@/env/Bilder"},
      {"relative environment value ignored", "Bilder", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n",
       "@/home/Fotos"},
      {"user-dirs.dirs, under home, quoted",
       nullptr,
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_PICTURES_DIR=\"$HOME/Мои \\\"фото\\\"\"\n",
       "@/home/Мои \"фото\""},
      {"user-dirs.dirs, absolute", nullptr, "XDG_PICTURES_DIR=\"@/abs/pics\"\n", "@/abs/pics"},
      {"switched off: ~/Pictures", nullptr, "XDG_PICTURES_DIR=\"$HOME/\"\n", "@/home/Pictures"},
      {"another variable is not expanded", nullptr, "XDG_PICTURES_DIR=\"$XDG_DATA/p\"\n",
       "@/home/Pictures"},
      {"no file", nullptr, nullptr, "@/home/Pictures"},
  };
  auto placed = [&](std::string text) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root.string());
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Env)
      setenv("XDG_PICTURES_DIR", placed(c.Env).c_str(), 1);
    else
      unsetenv("XDG_PICTURES_DIR");
    fs::remove(config / "user-dirs.dirs");
    if (c.UserDirs) std::ofstream(config / "user-dirs.dirs") << placed(c.UserDirs);
    const fs::path where = fs::path(placed(c.Expected)) / "Kadrix" / "kadrix-x.png";
    EXPECT_EQ(Utf16ToUtf8(MakeSystemPictureFolder()->SaveNew(u"kadrix-x", png)), where.string());
    EXPECT_EQ(ReadAll(where), png);
    fs::remove(where);
  }
}

TEST_F(PictureFolderTest, AFolderThatCannotBeWrittenThrowsAndLeavesNothing) {
  // Pictures is a file, not a folder.
  std::ofstream(root / "home/Pictures") << "x";
  EXPECT_THROW(MakeSystemPictureFolder()->SaveNew(u"kadrix-x", png), PlatformError);
  fs::remove(root / "home/Pictures");

  // A folder that cannot be written (as an ordinary user: root may write anywhere).
  fs::create_directories(root / "home/Pictures/Kadrix");
  kadrix::testing::AsUnprivilegedUser(root, [&] {
    fs::permissions(root / "home/Pictures/Kadrix", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(MakeSystemPictureFolder()->SaveNew(u"kadrix-x", png), PlatformError);
    EXPECT_TRUE(Names(root / "home/Pictures/Kadrix").empty());
    fs::permissions(root / "home/Pictures/Kadrix", fs::perms::owner_all);
  });

  // Every name taken: nothing replaced, nothing left behind.
  fs::create_directories(root / "home/Pictures/Kadrix");
  for (int i = 1; i <= kMaxNameAttempts; ++i)
    std::ofstream(root / "home/Pictures/Kadrix" / Utf16ToUtf8(NumberedFileName(u"kadrix-x", i)))
        << "old";
  EXPECT_THROW(MakeSystemPictureFolder()->SaveNew(u"kadrix-x", png), PlatformError);
  EXPECT_EQ(Names(root / "home/Pictures/Kadrix").size(), static_cast<size_t>(kMaxNameAttempts));
  EXPECT_EQ(ReadAll(root / "home/Pictures/Kadrix/kadrix-x.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

}  // namespace
}  // namespace kadrix
