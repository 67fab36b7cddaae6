// The platform pieces under the binding: the counted base object, the message table, system
// strings shared with the real library, variants, file streams and library loading.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/rtl/interfaced.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/variants.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/messages.h"
#include "platform/win/modules.h"
#include "platform/win/oleaut.h"
#include "tests/sevenzip/support.h"

using ztest7z::U;

namespace {

// ---- TInterfacedObject ----

struct IFirst : IUnknown {
  // Only has to differ from ISecond's id and from the made-up id in the identity test, since
  // callers pass these ids by hand to As and QueryInterface.
  static constexpr GUID kIID = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
  virtual int First() = 0;
};
struct ISecond : IUnknown {
  static constexpr GUID kIID = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
  virtual int Second() = 0;
};

// Carries two interfaces that each derive from IUnknown, so there is more than one IUnknown base
// to answer with. That is what makes the identity test below meaningful.
class Counted final : public rtl::TImplements<rtl::TInterfacedObject, IFirst, ISecond> {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }
  int First() override { return 1; }
  int Second() override { return 2; }

 private:
  // Points at a local of the test, so the destruction can still be counted once the object is
  // gone. The counter must outlive the object.
  int* destroyed_;
};

TEST(InterfacedObject, CountStartsAtZeroAndTheLastReleaseDestroys) {
  int destroyed = 0;
  // This raw pointer owns nothing. It may be used for RefCount only while one of the smart
  // pointers below holds the object.
  auto* object = new Counted(&destroyed);
  EXPECT_EQ(object->RefCount(), 0);
  {
    rtl::ComPtr<IFirst> first(object);
    EXPECT_EQ(object->RefCount(), 1);
    // Asking for the second interface adds a reference of its own, which takes the count from 1 to
    // 2.
    rtl::ComPtr<ISecond> second = first.As<ISecond>(ISecond::kIID);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Second(), 2);
    EXPECT_EQ(object->RefCount(), 2);
    // Dropping the pointer the object was first held by must not destroy it: `second` still holds
    // the remaining reference until the scope ends.
    first.Reset();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(InterfacedObject, QueryInterfaceAnswersItsIdsWithOneIdentity) {
  int destroyed = 0;
  rtl::ComPtr<IFirst> first(new Counted(&destroyed));
  void* unknownFromFirst = nullptr;
  void* unknownFromSecond = nullptr;
  ASSERT_EQ(first->QueryInterface(IID_IUnknown, &unknownFromFirst), S_OK);
  auto second = first.As<ISecond>(ISecond::kIID);
  ASSERT_EQ(second->QueryInterface(IID_IUnknown, &unknownFromSecond), S_OK);
  // COM's identity rule: two interface pointers belong to the same object exactly when their
  // IUnknown pointers are equal. Each base handing out its own IUnknown would break such
  // comparisons.
  EXPECT_EQ(unknownFromFirst, unknownFromSecond);
  // Each successful QueryInterface added a reference to a plain pointer, so both must be given
  // back by hand or the object would never be destroyed.
  static_cast<IUnknown*>(unknownFromFirst)->Release();
  static_cast<IUnknown*>(unknownFromSecond)->Release();

  // Starts as a non-null value, so the null check after the failed query proves that the call
  // cleared it.
  void* none = reinterpret_cast<void*>(1);
  const GUID other = {0x33333333, 0, 0, {}};
  EXPECT_EQ(first->QueryInterface(other, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(first->QueryInterface(IFirst::kIID, nullptr), E_POINTER);
}

// ---- The message table ----

struct MessageCase {
  DWORD code;
  const char16_t* text;
};
// googletest finds this by argument lookup and prints a failing case as its hex code instead of
// raw bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << std::hex << c.code; }

class SystemText : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SystemText, IsTheTableTextWithoutItsEnding) {
  // The table's texts end in a full stop and a line end, which SysErrorMessage drops: code 5 is
  // "Access is denied.\r\n" in the raw test below and "Access is denied" here.
  EXPECT_EQ(rtl::SysErrorMessage(GetParam().code), GetParam().text);
}

// Covers plain system codes, the same codes wrapped as 0x8007xxxx (0x80070005 gives the text of
// code 5), other HRESULTs, and errno values added to a base. The base 0x88000000 with no errno in
// it has no text, just like an unknown code.
INSTANTIATE_TEST_SUITE_P(
    Codes, SystemText,
    ::testing::Values(
        MessageCase{0, u"The operation completed successfully"}, MessageCase{1, u"Incorrect function"},
        MessageCase{ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified"},
        MessageCase{ERROR_ACCESS_DENIED, u"Access is denied"},
        MessageCase{ERROR_DISK_FULL, u"There is not enough space on the disk"},
        MessageCase{ERROR_MOD_NOT_FOUND, u"The specified module could not be found"},
        MessageCase{0x80004001u, u"Not implemented"}, MessageCase{0x80004002u, u"No such interface supported"},
        MessageCase{0x80004004u, u"Operation aborted"}, MessageCase{0x80004005u, u"Unspecified error"},
        MessageCase{0x8007000Eu, u"Not enough memory resources are available to complete this operation"},
        MessageCase{0x80070057u, u"The parameter is incorrect"},
        MessageCase{0x80070005u, u"Access is denied"},
        MessageCase{0x80040111u, u"ClassFactory cannot supply requested class"},
        // The library's failed system calls and the platform's errno codes take the system's words.
        MessageCase{0x88000000u | ENOSPC, u"No space left on device"},
        MessageCase{0x88000000u | ENOENT, u"No such file or directory"},
        MessageCase{ERROR_ERRNO_BASE | ELOOP, u"Too many levels of symbolic links"},
        // Unknown codes have no text.
        MessageCase{0x12345678u, u""}, MessageCase{0x88000000u, u""}, MessageCase{0x80041234u, u""}),
    [](const auto& info) {
      // Test names must be unique and made of letters and digits, so the code itself names the
      // case: 5 becomes Code00000005. That is 12 characters and a terminator, which fits the 16.
      char name[16];
      std::snprintf(name, sizeof name, "Code%08X", info.param.code);
      return std::string(name);
    });

TEST(FormatMessage, GivesTheRawTextWithItsLineEnd) {
  WCHAR buffer[128];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, buffer,
                                 128, nullptr);
  // The returned length leaves out the terminator: 17 characters of text and 2 of line end make
  // 19. The next check finds the terminator right after them.
  EXPECT_EQ(String(buffer, n), u"Access is denied.\r\n");
  EXPECT_EQ(buffer[n], 0);
}

TEST(FormatMessage, FailsForUnknownCodesAndSmallBuffers) {
  WCHAR buffer[8];
  // Clears the error first, so the code read after the call can't be a leftover from an earlier
  // one.
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x12345678u, 0, buffer, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // The text for code 5 needs 19 characters and a terminator, so 8 can't hold it. The call fails
  // with 0 and doesn't hand out a cut text.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buffer, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A language other than 0 is refused. The buffer is too small here as well, so this also fixes
  // that the language error wins over the size error.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0x409, buffer, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- System strings: ours and the real library's free each other's ----

class LibraryStrings : public ::testing::Test {
 protected:
  // A failed ASSERT leaves this method early and the test body is skipped, but TearDown still
  // runs, which is why it checks module_ for null.
  void SetUp() override {
    module_ = LoadLibraryW(u"7z.dll");
    ASSERT_NE(module_, nullptr);
    // These come from the loaded library itself, not from the functions of the same name linked
    // into the tests. They are valid only until FreeLibrary.
    alloc_ = reinterpret_cast<BSTR (*)(const OLECHAR*)>(GetProcAddress(module_, "SysAllocString"));
    free_ = reinterpret_cast<void (*)(BSTR)>(GetProcAddress(module_, "SysFreeString"));
    len_ = reinterpret_cast<UINT (*)(BSTR)>(GetProcAddress(module_, "SysStringLen"));
    ASSERT_TRUE(alloc_ && free_ && len_);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
  BSTR (*alloc_)(const OLECHAR*) = nullptr;
  void (*free_)(BSTR) = nullptr;
  UINT (*len_)(BSTR) = nullptr;
};

TEST_F(LibraryStrings, TheLibraryReadsAndFreesOurs) {
  BSTR ours = SysAllocString(L"Пароль密码");
  ASSERT_NE(ours, nullptr);
  // Six Cyrillic and two Chinese letters: the length counts characters, not bytes.
  EXPECT_EQ(len_(ours), 8u);
  free_(ours);  // a mismatch of allocators is a crash or a sanitizer report here
}

TEST_F(LibraryStrings, WeReadAndFreeTheLibrarys) {
  BSTR theirs = alloc_(L"secret");
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(SysStringLen(theirs), 6u);
  // wchar_t has 4 bytes on Linux, so six characters take 24 bytes and not the 12 they would take
  // on Windows.
  EXPECT_EQ(SysStringByteLen(theirs), 6u * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(theirs), L"secret");
  SysFreeString(theirs);
  // Freeing null does nothing, and allocating from null answers null, not an empty string.
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

// ---- Variants ----

PROPVARIANT Make(VARTYPE vt, uint64_t bits) {
  PROPVARIANT v = rtl::EmptyPropVariant();
  v.vt = vt;
  // Fills all 64 bits of the union, and narrower members read the low ones. Callers therefore cast
  // to the member's width first: uint32_t(-7) is stored as 0x00000000FFFFFFF9, which a 32-bit
  // signed read sees as -7.
  v.uhVal = bits;
  return v;
}

TEST(Variants, ConvertToText) {
  rtl::TPropVariantHolder text;
  text.Ptr()->vt = VT_BSTR;
  text.Ptr()->bstrVal = SysAllocString(L"sources/中文.wim");
  EXPECT_EQ(rtl::VarToStr(text.Value()), u"sources/中文.wim");
  EXPECT_EQ(rtl::VarToStr(rtl::EmptyPropVariant()), u"");
  // Above the 32-bit range, so a conversion that went through 32 bits would print another number.
  EXPECT_EQ(rtl::VarToStr(Make(VT_UI8, 5000000000ull)), u"5000000000");
  EXPECT_EQ(rtl::VarToStr(Make(VT_I4, uint32_t(-7))), u"-7");
  EXPECT_EQ(rtl::VarToStr(Make(VT_BOOL, uint16_t(VARIANT_TRUE))), u"True");
  EXPECT_THROW(rtl::VarToStr(Make(VT_FILETIME, 1)), rtl::EVariantTypeCastError);
}

TEST(Variants, ConvertToBoolean) {
  EXPECT_FALSE(rtl::VarToBool(rtl::EmptyPropVariant()));
  EXPECT_TRUE(rtl::VarToBool(Make(VT_BOOL, uint16_t(VARIANT_TRUE))));
  EXPECT_FALSE(rtl::VarToBool(Make(VT_BOOL, 0)));
  // Any number but 0 is true; 2 shows that the test is neither for 1 nor for the lowest bit.
  EXPECT_TRUE(rtl::VarToBool(Make(VT_UI4, 2)));
  EXPECT_THROW(rtl::VarToBool(Make(VT_FILETIME, 1)), rtl::EVariantTypeCastError);
}

TEST(Variants, ConvertToSigned32WithARangeCheck) {
  EXPECT_EQ(rtl::VarToInt32(rtl::EmptyPropVariant()), 0);
  EXPECT_EQ(rtl::VarToInt32(Make(VT_UI8, 0x7FFFFFFFull)), 0x7FFFFFFF);
  EXPECT_EQ(rtl::VarToInt32(Make(VT_UI4, 12)), 12);
  // VARIANT_TRUE is -1, and the conversion keeps that value instead of turning it into 1.
  EXPECT_EQ(rtl::VarToInt32(Make(VT_BOOL, uint16_t(VARIANT_TRUE))), -1);
  // Each value is one step outside the range: 2147483648 is one above the largest, -2147483649 one
  // below the smallest. A plain cast would silently wrap them to the opposite end.
  for (const auto& v : {Make(VT_UI8, 0x80000000ull), Make(VT_UI4, 0x80000000u), Make(VT_I8, uint64_t(-0x80000001ll))}) {
    try {
      rtl::VarToInt32(v);
      ADD_FAILURE() << "no range error for type " << v.vt;
    } catch (const rtl::ERangeError& e) {
      EXPECT_EQ(e.Message(), u"Range check error");
    }
  }
}

TEST(Variants, ClearFreesTheStringAndEmpties) {
  PROPVARIANT v = rtl::EmptyPropVariant();
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(L"freed by the clear; the leak checker sees it otherwise");
  EXPECT_EQ(PropVariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  // The value is zeroed along with the type, so no pointer to the freed string stays behind.
  EXPECT_EQ(v.uhVal, 0u);
}

// ---- File streams ----

class FileStreams : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }
  ztest::TempDir dir_{"zorvane-7z"};
};

TEST_F(FileStreams, ReadWriteSeekAndSize) {
  rtl::TFileStream stream(U(Path("data.bin")), rtl::fmCreate);
  EXPECT_EQ(stream.Write("0123456789", 10), 10);
  EXPECT_EQ(stream.Size(), 10);
  EXPECT_EQ(stream.Position(), 10);
  // Four back from the end of 10 bytes is position 6, so the read of 8 below gets the 4 bytes that
  // are left, and the next one gets 0. Reaching the end is a short count, not an exception.
  EXPECT_EQ(stream.Seek(-4, rtl::soEnd), 6);
  char buf[8] = {};
  EXPECT_EQ(stream.Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(stream.Read(buf, 8), 0);
  // Resizing also moves the position, here from 10 to the new end at 3.
  stream.SetSize(3);
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_EQ(stream.Size(), 3);
  // A target before the start is refused with -1.
  EXPECT_EQ(stream.Seek(-1, rtl::soBeginning), -1);
}

TEST_F(FileStreams, CreateReplacesAnExistingFile) {
  ztest7z::WriteText(Path("old.txt"), "a longer old content");
  {
    // The inner scope closes the stream before the file is read back. Without truncation the file
    // would hold "newonger old content".
    rtl::TFileStream stream(U(Path("old.txt")), rtl::fmCreate | rtl::fmShareExclusive);
    stream.Write("new", 3);
  }
  EXPECT_EQ(ztest::ReadWhole(Path("old.txt")), "new");
}

TEST_F(FileStreams, OpenAndCreateErrorsNameTheFullPathAndTheReason) {
  // The name opened next is relative, and the message must show it completed with the current
  // folder.
  ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
  try {
    rtl::TFileStream stream(u"missing.iso", rtl::fmOpenRead | rtl::fmShareDenyNone);
    ADD_FAILURE();
  } catch (const rtl::EFOpenError& e) {
    EXPECT_EQ(e.Message(), U("Cannot open file \"" + Path("missing.iso") +
                             "\". The system cannot find the file specified"));
  }
  try {
    rtl::TFileStream stream(U(Path("no/such/folder/x.bin")), rtl::fmCreate);
    ADD_FAILURE();
  } catch (const rtl::EFCreateError& e) {
    // A missing parent folder is worded like a missing file, not with a message of its own about
    // the path.
    EXPECT_EQ(e.Message(), U("Cannot create file \"" + Path("no/such/folder/x.bin") +
                             "\". The system cannot find the file specified"));
  }
}

TEST_F(FileStreams, ARefusedSizeChangeRaisesTheSystemError) {
  ztest7z::WriteText(Path("ro.bin"), "abc");
  rtl::TFileStream stream(U(Path("ro.bin")), rtl::fmOpenRead | rtl::fmShareDenyNone);
  try {
    stream.SetSize(1);
    ADD_FAILURE();
  } catch (const rtl::EOSError& e) {
    // Only the fixed start is compared, as the code and the system's text follow it.
    EXPECT_NE(e.Message().find(u"System Error.  Code: "), String::npos) << rtl::ToUtf8(e.Message());
  }
  EXPECT_EQ(stream.Write("x", 1), 0);  // a failed write moves nothing
  EXPECT_EQ(ztest::ReadWhole(Path("ro.bin")), "abc");
}

TEST_F(FileStreams, DestroyingTheStreamClosesItsHandle) {
  // Compared as a difference, since other handles may already be open in this process.
  const size_t before = win::OpenHandleCount();
  {
    rtl::TFileStream stream(U(Path("h.bin")), rtl::fmCreate);
    EXPECT_EQ(win::OpenHandleCount(), before + 1);
  }
  EXPECT_EQ(win::OpenHandleCount(), before);
}

// ---- Library loading ----

TEST(Modules, TheBareNameFindsDebiansCodecLibrary) {
  HMODULE module = LoadLibraryW(u"7z.dll");
  ASSERT_NE(module, nullptr);
  // Looks at the process's mappings, which shows the exact file that was loaded and, after
  // FreeLibrary, that it is really gone.
  EXPECT_TRUE(ztest7z::IsMapped("/usr/lib/p7zip/7z.so"));
  EXPECT_NE(GetProcAddress(module, "CreateObject"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(ztest7z::IsMapped("/usr/lib/p7zip/7z.so"));
}

// A copy of this test program in a folder of its own, with a fake "7z.so" beside it: the
// program's folder comes before every other place.
TEST(Modules, TheProgramsFolderComesFirst) {
  // This body runs twice: the parent starts the copied program, and the copy, marked by the
  // variable, comes in here. It ends at once with 0 or 3, so the parent can judge it by its exit
  // code.
  if (std::getenv("ZORVANE_7Z_CHILD")) {
    HMODULE module = LoadLibraryW(u"7z.dll");
    const bool fake = module && GetProcAddress(module, "FakeArchivesCreated");
    std::exit(fake ? 0 : 3);
  }
  ztest::TempDir program("zorvane-7z");
  std::filesystem::copy_file("/proc/self/exe", program.Path() + "/tests");
  std::filesystem::permissions(program.Path() + "/tests", std::filesystem::perms::owner_all);
  std::filesystem::copy_file(ztest7z::FakeLibrary("fake7z_full.so"), program.Path() + "/7z.so");
  std::string output;
  // The filter keeps the child to this one test; without it the copy would run the whole suite.
  EXPECT_EQ(ztest::Run("ZORVANE_7Z_CHILD=1 '" + program.Path() +
                           "/tests' --gtest_filter=Modules.TheProgramsFolderComesFirst",
                       &output),
            0)
      << output;
}

TEST(Modules, SystemFoldersAreSearchedInOrderUnderTheirLinuxName) {
  ztest::TempDir first("zorvane-7z");
  std::filesystem::copy_file(ztest7z::FakeLibrary("fake7z_full.so"), first.Path() + "/7z.so");
  {
    ztest::ScopedEnv folders("ZORVANE_SYSTEM_LIBRARY_DIRS", first.Path() + ":/usr/lib/p7zip");
    HMODULE module = LoadLibraryW(u"7z.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "FakeArchivesCreated"), nullptr);
    FreeLibrary(module);
  }
  // A folder that doesn't exist is passed over and the search goes on. The missing fake export
  // shows that the real library was found in the second folder.
  ztest::ScopedEnv folders("ZORVANE_SYSTEM_LIBRARY_DIRS", "/nonexistent:/usr/lib/p7zip");
  HMODULE module = LoadLibraryW(u"7z.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "FakeArchivesCreated"), nullptr);
  FreeLibrary(module);
}

// A library folder someone else may write is never searched: what they put there would run with
// our rights.
TEST(Modules, ASystemFolderSomeoneElseMayWriteIsNotSearched) {
  const struct {
    const char* name;
    uid_t owner;
    std::filesystem::perms mode;
  } rows[] = {
      {"another user's", 65534, std::filesystem::perms::owner_all},
      {"ours, writable by everyone", 0, std::filesystem::perms::all},
      {"ours, writable by its group", 0, std::filesystem::perms::owner_all | std::filesystem::perms::group_all},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ztest::TempDir planted("zorvane-7z");
    std::filesystem::copy_file(ztest7z::FakeLibrary("fake7z_full.so"), planted.Path() + "/7z.so");
    // Giving a folder to another user needs root's rights, and the rows called "ours" have owner
    // 0, so this test expects to run as root.
    ASSERT_EQ(::chown(planted.Path().c_str(), row.owner, 0), 0);
    std::filesystem::permissions(planted.Path(), row.mode);
    ztest::ScopedEnv folders("ZORVANE_SYSTEM_LIBRARY_DIRS", planted.Path() + ":/usr/lib/p7zip");
    HMODULE module = LoadLibraryW(u"7z.dll");
    ASSERT_NE(module, nullptr);
    // The refused folder is skipped without failing the load: the search moves on to the next
    // folder, where the real library is.
    EXPECT_EQ(GetProcAddress(module, "FakeArchivesCreated"), nullptr) << "the planted library was loaded";
    EXPECT_TRUE(ztest7z::IsMapped("/usr/lib/p7zip/7z.so"));
    FreeLibrary(module);
  }
}

TEST(Modules, AMissingLibraryIsNotFound) {
  ztest::TempDir empty("zorvane-7z");
  // Replaces the whole list of system folders, so the installed library can't be found through it.
  // The program's own folder, searched earlier, must hold no 7z.so either.
  ztest::ScopedEnv folders("ZORVANE_SYSTEM_LIBRARY_DIRS", empty.Path());
  EXPECT_EQ(LoadLibraryW(u"7z.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, GetProcAddressAnswersOnlyTheModulesOwnExports) {
  HMODULE module = LoadLibraryW(U(ztest7z::FakeLibrary("fake7z_full.so")).c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "GetHandlerProperty"), nullptr);
  // malloc lives in libc, a library the fake depends on: not the fake's export.
  EXPECT_EQ(GetProcAddress(module, "malloc"), nullptr);
  // The lookup fails with an error of its own, although a plain dlsym on the handle would also
  // search the library's dependencies.
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  FreeLibrary(module);
}

}  // namespace
