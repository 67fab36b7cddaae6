// The small helpers every file of the layer shares: tool search, folder lists, real paths, and
// drive letters in the forms Windows writes them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/drives/drive_letter.h"
#include "platform/drives/posix.h"
#include "platform/drives/unique_fd.h"
#include "tests/support/loop_volume.h"

namespace {

namespace posix = win::posix;

TEST(FindTool, FindsTheSystemToolsOutsideAUsersPathAndNothingForAMissingOne) {
  // PATH names only a folder that does not exist, so mkfs.fat can be found only if FindTool also
  // looks in folders of its own.
  const ztest::ScopedEnv path("PATH", "/nonexistent");
  const auto mkfs = posix::FindTool("mkfs.fat");
  ASSERT_TRUE(mkfs);
  EXPECT_EQ(mkfs->substr(mkfs->rfind('/') + 1), "mkfs.fat");
  EXPECT_TRUE(posix::IsExecutableFile(*mkfs));
  EXPECT_FALSE(posix::FindTool("no-such-tool-zorvane"));
  EXPECT_FALSE(posix::FindTool(""));
}

TEST(FindTool, TakesPathInOrderAndANameWithAFolderAsGiven) {
  ztest::TempDir first, second;
  for (const auto* dir : {&first, &second}) {
    const std::string tool = dir->Path() + "/ztool";
    std::ofstream(tool) << "#!/bin/sh\n";
    // A file made by ofstream has no execute bit; without this line FindTool would pass over ztool
    // as it does zplain.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  }
  // Not executable: passed over.
  std::ofstream(first.Path() + "/zplain") << "text";
  std::ofstream(second.Path() + "/zplain") << "text";
  // Both folders hold ztool, so the result shows the order. The search for zplain finds nothing
  // usable in the first folder and so also has to get past the empty entry between the two colons.
  const ztest::ScopedEnv path("PATH", first.Path() + "::" + second.Path());
  EXPECT_EQ(posix::FindTool("ztool"), first.Path() + "/ztool");
  // A name with a slash skips the search: the second folder's copy comes back although the first
  // folder is earlier in PATH. The execute check still applies, as zplain shows below.
  EXPECT_EQ(posix::FindTool(second.Path() + "/ztool"), second.Path() + "/ztool");
  EXPECT_FALSE(posix::FindTool("zplain"));
  EXPECT_FALSE(posix::FindTool(first.Path() + "/zplain"));
}

TEST(SplitFolderList, LeavesOutEmptyEntries) {
  EXPECT_EQ(posix::SplitFolderList("a:b::c:"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(posix::SplitFolderList(""), std::vector<std::string>{});
  EXPECT_EQ(posix::JoinPath("/x/", "y"), "/x/y");
  EXPECT_EQ(posix::JoinPath("/x", "y"), "/x/y");
}

TEST(RealPath, ResolvesLinksAndFailsForWhatIsNotThere) {
  ztest::TempDir dir;
  std::filesystem::create_directory(dir.Path() + "/real");
  std::filesystem::create_directory_symlink(dir.Path() + "/real", dir.Path() + "/link");
  const auto real = posix::RealPath(dir.Path() + "/real");
  ASSERT_TRUE(real);
  // Compared with the resolved path, not the string built above, because the temporary folder may
  // itself lie behind a link.
  EXPECT_EQ(posix::RealPath(dir.Path() + "/link/../link"), real);
  EXPECT_FALSE(posix::RealPath(dir.Path() + "/missing"));
}

TEST(UniqueFd, ClosesOnceAndHandsOverOnMove) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ::close(fds[1]);
  win::UniqueFd a(fds[0]);
  win::UniqueFd b(std::move(a));
  // The moved-from object must be empty, or both destructors would close the same number.
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), fds[0]);
  const int kept = b.release();
  EXPECT_FALSE(b);
  // F_GETFD gives the descriptor's flags, 0 here because pipe sets no close-on-exec, and -1 once
  // the number is closed.
  EXPECT_EQ(::fcntl(kept, F_GETFD), 0) << "released, so still open";
  win::UniqueFd c(kept);
  c.reset();
  EXPECT_EQ(::fcntl(kept, F_GETFD), -1) << "closed by reset";
}

// What each of the three readers returns for one text; nullopt means the text is not in that
// reader's form. For example, E:\a\b has a path letter but is no root, and \\.\f: gives only a
// device letter, in upper case.
struct LetterCase {
  std::u16string text;
  std::optional<char> path, root, device;
};

TEST(DriveLetter, ReadsEveryFormInEitherCase) {
  const LetterCase cases[] = {
      {u"X:", 'X', 'X', std::nullopt},
      {u"x:", 'X', 'X', std::nullopt},
      {u"e:\\", 'E', 'E', std::nullopt},
      {u"E:/", 'E', 'E', std::nullopt},
      {u"E:\\a\\b", 'E', std::nullopt, std::nullopt},
      {u"E:a", 'E', std::nullopt, std::nullopt},
      {u"\\\\.\\f:", std::nullopt, std::nullopt, 'F'},
      {u"\\\\.\\F:\\", std::nullopt, std::nullopt, std::nullopt},
      {u"1:", std::nullopt, std::nullopt, std::nullopt},
      {u"E", std::nullopt, std::nullopt, std::nullopt},
      {u"", std::nullopt, std::nullopt, std::nullopt},
      {u"/dev/e:", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string shown(c.text.begin(), c.text.end());
    EXPECT_EQ(win::PathDriveLetter(c.text), c.path) << shown;
    EXPECT_EQ(win::RootDriveLetter(c.text), c.root) << shown;
    EXPECT_EQ(win::DeviceDriveLetter(c.text), c.device) << shown;
  }
  EXPECT_EQ(win::LowerLetter(u'Q'), 'q');
  EXPECT_EQ(win::UpperLetter(u'q'), 'Q');
  // The characters just before A and just after Z, where an off-by-one range check would show.
  EXPECT_FALSE(win::IsDriveLetter(u'@'));
  EXPECT_FALSE(win::IsDriveLetter(u'['));
}

}  // namespace
