// The library loader and format handler: T7zPlugin, T7zArchive, CheckLibraryResult.
#include <gtest/gtest.h>

#include "platform/win/messages.h"
#include "platform/win/modules.h"
#include "sevenzip/sevenzip.h"
#include "tests/sevenzip/fake/fake_abi.h"
#include "tests/sevenzip/support.h"

using sevenzip::T7zArchive;
using sevenzip::T7zPlugin;
using ztest7z::MessageOf;
using ztest7z::U;

namespace {

// Notes the fake libraries' loads and unloads in a log of its own.
class FakeLibraries : public ::testing::Test {
 protected:
  // The fakes open, append to and close the log on each note, so it can be read while a library is
  // still loaded.
  std::string Log() const { return ztest::ReadWhole(log_); }
  // Declaration order matters here: log_ is built from dir_ and env_ from log_. The variable must
  // be set before a fake is loaded, because the fake looks it up while loading and writes nothing
  // when it is missing.
  ztest::TempDir dir_{"zorvane-7z"};
  std::string log_ = dir_.Path() + "/fake.log";
  ztest::ScopedEnv env_{"ZORVANE_FAKE7Z_LOG", log_};
};

struct MissingExportCase {
  const char* library;
  const char* message;  // %s stands for the name as given
};
// GoogleTest finds this by its name and prints the library instead of the raw bytes of the struct
// when a case fails.
void PrintTo(const MissingExportCase& c, std::ostream* os) { *os << c.library; }

class MissingExport : public FakeLibraries, public ::testing::WithParamInterface<MissingExportCase> {};

TEST_P(MissingExport, RaisesWithTheNameAsGivenAndFreesTheLibraryOnce) {
  const std::string path = ztest7z::FakeLibrary(GetParam().library);
  // A load of our own: freeing the library twice would take this one away too.
  HMODULE ours = LoadLibraryW(U(path).c_str());
  ASSERT_NE(ours, nullptr);

  // The constructor raises inside the lambda, so the ComPtr never receives an object and the
  // failing constructor path has to give back its own load.
  const std::string message = MessageOf([&] { rtl::ComPtr<IUnknown> a(static_cast<rtl::TInterfacedObject*>(new T7zArchive(U(path)))); });
  std::string expected = GetParam().message;
  // Each message in the table needs a "%s": without one, find returns npos and replace throws
  // out_of_range.
  expected.replace(expected.find("%s"), 2, path);
  EXPECT_EQ(message, expected);

  EXPECT_TRUE(ztest7z::IsMapped(path)) << "freed more than once";
  // One "load" stands for two loads, since the system counts references to a mapped library and
  // runs its constructor only the first time.
  EXPECT_EQ(Log(), "load\n");
  // This drops the last reference, so the fake's destructor runs now and adds "unload".
  FreeLibrary(ours);
  EXPECT_FALSE(ztest7z::IsMapped(path)) << "a load was left behind";
  EXPECT_EQ(Log(), "load\nunload\n");
}

// Test names must be unique within the suite, and this lambda gives every index above 0 the same
// one, so a third case needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Fakes, MissingExport,
                         ::testing::Values(MissingExportCase{"fake7z_nocreate.so", "%s is not a 7z library"},
                                           MissingExportCase{"fake7z_noformat.so", "%s is not a Format library"}),
                         [](const auto& info) { return info.index == 0 ? "NoCreateObject" : "NoGetHandlerProperty"; });

TEST_F(FakeLibraries, AFailedLoadNamesTheLibraryAsGiven) {
  // The library folders are pointed at the empty temporary folder, so an installed 7z.dll is not
  // picked up.
  ztest::ScopedEnv folders("ZORVANE_SYSTEM_LIBRARY_DIRS", dir_.Path());
  EXPECT_EQ(MessageOf([] { sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, u"7z.dll"); }),
            "Error loading library 7z.dll");
  EXPECT_EQ(MessageOf([] { T7zPlugin plugin(u"./nowhere/lib7z.so"); }), "Error loading library ./nowhere/lib7z.so");
}

TEST_F(FakeLibraries, AFailedNewInArchiveLeavesTheCallersVariableAlone) {
  // The fake's CreateObject refuses this class id, as the next test shows, so success here means
  // NewInArchive has not asked for the archive object yet.
  auto kept = sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, U(ztest7z::FakeLibrary("fake7z_full.so")));
  IUnknown* before = kept.Get();
  try {
    // The right side raises before the assignment runs, so kept still holds the first object.
    kept = sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, U(ztest7z::FakeLibrary("fake7z_noformat.so")));
  } catch (const rtl::Exception&) {
  }
  EXPECT_EQ(kept.Get(), before);
}

TEST_F(FakeLibraries, CreateObjectAcceptsSFalseAndRaisesNegativeResults) {
  rtl::ComPtr<IUnknown> hold;
  auto* archive = new T7zArchive(U(ztest7z::FakeLibrary("fake7z_full.so")));
  // hold owns the object from here on; the raw pointer only gives access to the methods of
  // T7zArchive.
  hold = rtl::ComPtr<IUnknown>(static_cast<rtl::TInterfacedObject*>(archive));

  void* object = nullptr;
  GUID falseId = sevenzip::CLSID_CFormatUdf;
  // The fake tells class ids apart by Data1 alone, so changing that one field is enough to get
  // S_FALSE, which is 1 and not negative.
  falseId.Data1 = fake::kAnswersFalse;
  EXPECT_NO_THROW(archive->CreateObject(falseId, IInArchive::kIID, &object));
  EXPECT_EQ(object, nullptr);

  // The unchanged id matches neither Data1 value the fake knows, so it answers
  // CLASS_E_CLASSNOTAVAILABLE.
  EXPECT_EQ(MessageOf([&] { archive->CreateObject(sevenzip::CLSID_CFormatUdf, IInArchive::kIID, &object); }),
            "ClassFactory cannot supply requested class");
}

TEST_F(FakeLibraries, HandlerPropertiesAsTextAndAsClassIds) {
  auto* archive = new T7zArchive(U(ztest7z::FakeLibrary("fake7z_full.so")));
  rtl::ComPtr<IUnknown> hold(static_cast<rtl::TInterfacedObject*>(archive));

  EXPECT_EQ(archive->GetLibStringProperty(NArchive::kName), u"Fake");
  // The fake returns S_OK without touching the value, and an empty variant has to read as empty
  // text.
  EXPECT_EQ(archive->GetLibStringProperty(NArchive::kExtension), u"");
  // The id travels as raw bytes in a BSTR, so its length comes from the byte count in front and
  // not from a terminating zero.
  EXPECT_TRUE(archive->GetLibGUIDProperty(NArchive::kClassID) == sevenzip::FormatClassId(0x42));
  EXPECT_EQ(MessageOf([&] { archive->GetLibStringProperty(99); }), "The parameter is incorrect");
  EXPECT_EQ(MessageOf([&] { archive->GetLibGUIDProperty(99); }), "The parameter is incorrect");
  // Two ways to be no class id: kUpdate answers a VT_BOOL, and kStartSignature a BSTR of 2 bytes
  // where a GUID takes 16. The message gives the property's number.
  EXPECT_EQ(MessageOf([&] { archive->GetLibGUIDProperty(NArchive::kUpdate); }), "Handler property 4 is not a class id");
  EXPECT_EQ(MessageOf([&] { archive->GetLibGUIDProperty(NArchive::kStartSignature); }),
            "Handler property 6 is not a class id");

  PROPVARIANT value = archive->GetHandlerProperty(NArchive::kName);
  EXPECT_EQ(value.vt, VT_BSTR);
  PropVariantClear(&value);  // the caller owns it
}

TEST_F(FakeLibraries, TheClassIdIsZeroUntilAssigned) {
  auto* archive = new T7zArchive(U(ztest7z::FakeLibrary("fake7z_full.so")));
  rtl::ComPtr<IUnknown> hold(static_cast<rtl::TInterfacedObject*>(archive));
  EXPECT_TRUE(archive->QueryClassId() == GUID{});
  archive->AssignClassId(sevenzip::CLSID_CFormatUdf);
  EXPECT_TRUE(archive->QueryClassId() == sevenzip::CLSID_CFormatUdf);
}

TEST_F(FakeLibraries, ReleasingTheObjectFreesItsLoad) {
  {
    auto a = sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, U(ztest7z::FakeLibrary("fake7z_full.so")));
    EXPECT_EQ(Log(), "load\n");
  }
  // Leaving the block released the only reference, and the object's load went with it.
  EXPECT_EQ(Log(), "load\nunload\n");
}

TEST(CheckLibraryResult, RaisesForEveryResultButZero) {
  EXPECT_NO_THROW(sevenzip::CheckLibraryResult(S_OK));
  // S_FALSE raises here, although T7zArchive::CreateObject lets it pass.
  EXPECT_EQ(MessageOf([] { sevenzip::CheckLibraryResult(S_FALSE); }), "Incorrect function");
  EXPECT_EQ(MessageOf([] { sevenzip::CheckLibraryResult(E_ABORT); }), "Operation aborted");
  EXPECT_EQ(MessageOf([] { sevenzip::CheckLibraryResult(static_cast<HRESULT>(0x8800001Cu)); }),
            "No space left on device");
  // A code the table does not know raises all the same, with no text.
  EXPECT_EQ(MessageOf([] { sevenzip::CheckLibraryResult(static_cast<HRESULT>(0x80041234u)); }), "");
}

TEST(RealLibrary, AnswersItsDefaultHandlersNameAndClassId) {
  auto* archive = new T7zArchive(u"7z.dll");
  rtl::ComPtr<IUnknown> hold(static_cast<rtl::TInterfacedObject*>(archive));
  // Only a non-empty name is asked for, so the test does not depend on which handler is the
  // default.
  EXPECT_FALSE(archive->GetLibStringProperty(NArchive::kName).empty());
  const GUID id = archive->GetLibGUIDProperty(NArchive::kClassID);
  // Data4 is left out of the comparison for the same reason: only the part shared with
  // FormatClassId(0) is checked.
  const GUID family = sevenzip::FormatClassId(0);
  EXPECT_EQ(id.Data1, family.Data1);
  EXPECT_EQ(id.Data2, family.Data2);
  EXPECT_EQ(id.Data3, family.Data3);
}

}  // namespace
