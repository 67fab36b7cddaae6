// The boot-set rule both the program and the boot tool follow: paths in and out of the set, in any
// case and with either separator.
#include <gtest/gtest.h>

#include "platform/core/boot_set_rule.h"

namespace {

TEST(BootSetRule, EverythingOutsideSourcesAndItsBootWim) {
  const struct {
    const char16_t* path;
    bool in;
  } rows[] = {
      {u"bootmgr", true},
      {u"boot\\bcd", true},
      {u"efi/boot/bootx64.efi", true},
      {u"\\setup.exe", true},                // a leading separator
      {u"sources\\boot.wim", true},
      {u"SOURCES\\Boot.WIM", true},          // any case
      {u"/sources/boot.wim", true},          // the other separator
      {u"sources/BOOT.wim", true},
      {u"sourcesx\\a.txt", true},            // not below sources
      {u"boot\\sources\\install.wim", true}, // sources below another folder
      {u"sources", false},
      {u"sources\\", false},
      {u"sources\\install.wim", false},
      {u"Sources/install.esd", false},
      {u"sources\\lang\\boot.wim", false},   // only the one straight below sources
      {u"sources\\boot.wim.bak", false},
      {u"sources\\boot.wim\\x", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(boot_set::Contains(row.path), row.in) << rtl::ToUtf8(row.path);
}

TEST(BootSetRule, APathsKeyIsLowerCaseWithBackslashesAndNoneInFront) {
  const struct {
    const char16_t* path;
    const char16_t* key;
  } rows[] = {
      {u"bootmgr", u"bootmgr"},
      {u"/EFI/Boot/BOOTX64.EFI", u"efi\\boot\\bootx64.efi"},
      {u"\\\\Sources\\Boot.wim", u"sources\\boot.wim"},  // every separator in front goes
      {u"a/B\\c", u"a\\b\\c"},
      {u"\\", u""},
      {u"", u""},
  };
  for (const auto& row : rows) EXPECT_EQ(boot_set::PathKey(row.path), String(row.key)) << rtl::ToUtf8(row.path);
}

TEST(BootSetRule, TheSourcesFolderByItsNameInAnyCase) {
  EXPECT_TRUE(boot_set::IsSourcesFolder(u"sources"));
  EXPECT_TRUE(boot_set::IsSourcesFolder(u"SoUrCeS"));
  EXPECT_FALSE(boot_set::IsSourcesFolder(u"source"));
  EXPECT_FALSE(boot_set::IsSourcesFolder(u"sources2"));
  EXPECT_FALSE(boot_set::IsSourcesFolder(u""));
}

}  // namespace
