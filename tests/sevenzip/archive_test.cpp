// The in-archive wrapper against the real 7z.so and UDF images made at test time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/rtl/sysutils.h"
#include "platform/win/messages.h"
#include "sevenzip/sevenzip.h"
#include "tests/sevenzip/fake/fake_abi.h"
#include "tests/sevenzip/support.h"

namespace fs = std::filesystem;
using sevenzip::I7zInArchive;
using sevenzip::NewInArchive;
using ztest7z::MessageOf;
using ztest7z::U;

namespace {

constexpr const char* kLibrary = "/usr/lib/p7zip/7z.so";

rtl::ComPtr<I7zInArchive> NewUdf() { return NewInArchive(sevenzip::CLSID_CFormatUdf, u"7z.dll"); }

// One image for the whole suite: nested and Chinese-named folders, an empty folder, files from
// 0 bytes to tens of MiB.
class UdfImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ztest::TempDir("zorvane-7z-image");
    const std::string src = Source();
    ztest7z::WriteRandomFile(src + "/sources/install.wim", 24u << 20, 1);
    ztest7z::WriteRandomFile(src + "/sources/boot.wim", 3u << 20, 2);
    ztest7z::WriteRandomFile(src + "/efi/boot/bootx64.efi", 70000, 3);
    ztest7z::WriteRandomFile(src + "/中文目录/子目录/文件.bin", 5000, 4);
    ztest7z::WriteText(src + "/setup.exe", "MZ");
    ztest7z::WriteText(src + "/zero.bin", "");
    ztest7z::WriteText(src + "/efi/empty-file", "");
    fs::create_directories(src + "/empty/nested-empty");
    ztest7z::MakeUdfImage(src, Image());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Source() { return dir_->Path() + "/src"; }
  static std::string Image() { return dir_->Path() + "/image.iso"; }

  std::string Target(const std::string& name = "target") const {
    const std::string path = work_.Path() + "/" + name;
    fs::create_directories(path);
    return path;
  }

  static ztest::TempDir* dir_;
  ztest::TempDir work_{"zorvane-7z"};
};
ztest::TempDir* UdfImage::dir_ = nullptr;

TEST_F(UdfImage, ExtractsEveryFileByteForByte) {
  const std::string target = Target();
  ztest7z::WriteText(target + "/setup.exe", "an older and longer file that must be replaced");
  {
    auto archive = NewUdf();
    archive->OpenArchiveFile(U(Image()));
    archive->ExtractToFolder(U(target));
  }
  EXPECT_EQ(ztest7z::Digest(target), ztest7z::Digest(Source()));
  EXPECT_EQ(ztest::ReadWhole(target + "/setup.exe"), "MZ");
  EXPECT_FALSE(ztest7z::Exists(target + "/empty"));  // folders come only with their files
  EXPECT_TRUE(fs::is_directory(target + "/中文目录/子目录"));
}

TEST_F(UdfImage, ExtractsBelowTheFolderWithOrWithoutATrailingDelimiter) {
  for (const std::string suffix : {"", "/", "\\"}) {
    const std::string target = Target("t" + std::to_string(suffix.size()) + (suffix == "\\" ? "b" : ""));
    auto archive = NewUdf();
    archive->OpenArchiveFile(U(Image()));
    archive->ExtractToFolder(U(target + suffix));
    EXPECT_EQ(ztest::ReadWhole(target + "/setup.exe"), "MZ") << "suffix '" << suffix << "'";
  }
}

TEST_F(UdfImage, ExtractsBelowTheRootOfADriveWithOrWithoutADelimiter) {
  for (const char16_t* drive : {u"E:", u"E:\\"}) {
    const std::string root = work_.Path() + "/stick" + std::to_string(String(drive).size());
    fs::create_directories(root);
    ztest::DosDevices table;
    table.Add('E', "", root);
    auto archive = NewUdf();
    archive->OpenArchiveFile(U(Image()));
    archive->ExtractToFolder(drive);
    EXPECT_EQ(ztest7z::Digest(root), ztest7z::Digest(Source())) << rtl::ToUtf8(drive);
  }
}

TEST_F(UdfImage, OpenFromStreamLeavesTheStreamToTheLibraryUntilClosed) {
  rtl::TFileStream file(U(Image()), rtl::fmOpenRead | rtl::fmShareDenyNone);
  auto* adapter = new sevenzip::T7zStream(&file, rtl::soReference);
  rtl::ComPtr<IInStream> stream(adapter);
  auto archive = NewUdf();
  archive->OpenFromStream(stream.Get());
  EXPECT_GT(adapter->RefCount(), 1);  // the library holds it now
  stream.Reset();
  EXPECT_GT(archive->QueryItemCount(), 0u);
  archive->ExtractToFolder(U(Target()));
  EXPECT_EQ(ztest7z::Digest(Target()), ztest7z::Digest(Source()));
}

TEST_F(UdfImage, ListsItemsWithTheirFacts) {
  auto archive = NewUdf();
  archive->OpenArchiveFile(U(Image()));
  const uint32_t count = archive->QueryItemCount();
  std::map<std::string, uint32_t> byPath;
  for (uint32_t i = 0; i < count; ++i) byPath[rtl::ToUtf8(archive->QueryItemPath(i))] = i;
  ASSERT_TRUE(byPath.count("sources/install.wim"));
  ASSERT_TRUE(byPath.count("中文目录/子目录/文件.bin"));
  ASSERT_TRUE(byPath.count("empty"));
  const uint32_t wim = byPath["sources/install.wim"];
  EXPECT_NO_THROW(archive->QueryItemName(wim));  // the UDF handler gives paths, not names
  EXPECT_EQ(archive->QueryItemSize(wim), 24 << 20);
  EXPECT_FALSE(archive->QueryItemIsFolder(wim));
  EXPECT_TRUE(archive->QueryItemIsFolder(byPath["empty"]));
  EXPECT_EQ(archive->QueryItemSize(byPath["zero.bin"]), 0);
}

TEST_F(UdfImage, ExtractsOneItemIntoACallersStreamAtItsPosition) {
  auto archive = NewUdf();
  archive->OpenArchiveFile(U(Image()));
  uint32_t efi = 0;
  for (uint32_t i = 0; i < archive->QueryItemCount(); ++i)
    if (archive->QueryItemPath(i) == u"efi/boot/bootx64.efi") efi = i;
  const std::string out = work_.Path() + "/one.bin";
  {
    rtl::TFileStream stream(U(out), rtl::fmCreate);
    stream.Write("HEAD", 4);
    archive->ExtractItemToStream(efi, &stream, FALSE);
    EXPECT_EQ(stream.Position(), 4 + 70000);  // the caller's stream stays open, after the data
    archive->ExtractItemToStream(efi, &stream, TRUE);  // a test writes nothing
    EXPECT_EQ(stream.Size(), 4 + 70000);
  }
  EXPECT_EQ(ztest::ReadWhole(out).substr(4), ztest::ReadWhole(Source() + "/efi/boot/bootx64.efi"));
}

struct Provided {
  std::string folder;
  std::vector<uint32_t> asked;
};

HRESULT ProvideFile(void* sender, uint32_t index, ISequentialOutStream** outStream) {
  auto* p = static_cast<Provided*>(sender);
  p->asked.push_back(index);
  if (p->asked.size() > 1) return S_OK;  // only the first item gets a stream: the rest are skipped
  auto* file = new rtl::TFileStream(U(p->folder + "/first.bin"), rtl::fmCreate);
  rtl::ComPtr<ISequentialOutStream> stream(new sevenzip::T7zStream(file, rtl::soOwned));
  *outStream = stream.Detach();
  return S_OK;
}

TEST_F(UdfImage, ExtractsSelectedItemsThroughTheCallersProvider) {
  auto archive = NewUdf();
  archive->OpenArchiveFile(U(Image()));
  std::vector<uint32_t> files;
  for (uint32_t i = 0; i < archive->QueryItemCount(); ++i)
    if (archive->QueryItemPath(i) == u"sources/boot.wim" || archive->QueryItemPath(i) == u"setup.exe")
      files.push_back(i);
  ASSERT_EQ(files.size(), 2u);
  Provided provided{work_.Path(), {}};
  archive->ExtractSelected(files.data(), 2, FALSE, &provided, ProvideFile);
  EXPECT_EQ(provided.asked, files);
  const std::string first = rtl::ToUtf8(archive->QueryItemPath(files[0]));
  EXPECT_EQ(ztest::ReadWhole(work_.Path() + "/first.bin"), ztest::ReadWhole(Source() + "/" + first));

  Provided all{work_.Path(), {}};
  archive->ExtractEverything(FALSE, &all, ProvideFile);
  EXPECT_EQ(all.asked.size(), archive->QueryItemCount());  // every item is offered
}

struct Progress {
  int64_t total = -1;
  std::vector<int64_t> done;
  HRESULT answer = S_OK;
};

HRESULT OnProgress(void* sender, bool total, int64_t value) {
  auto* p = static_cast<Progress*>(sender);
  if (total) p->total = value;
  else p->done.push_back(value);
  return p->answer;
}

TEST_F(UdfImage, ReportsProgressAndStopsWhenTheReceiverSaysSo) {
  auto archive = NewUdf();
  archive->OpenArchiveFile(U(Image()));
  Progress progress;
  archive->AssignProgressCallback(&progress, OnProgress);
  archive->ExtractToFolder(U(Target("p1")));
  EXPECT_GE(progress.total, int64_t(24 << 20));
  ASSERT_FALSE(progress.done.empty());
  EXPECT_EQ(progress.done.back(), progress.total);

  Progress refusing;
  refusing.answer = E_ABORT;
  archive->AssignProgressCallback(&refusing, OnProgress);
  EXPECT_EQ(MessageOf([&] { archive->ExtractToFolder(U(Target("p2"))); }), "Operation aborted");
  // The wrapper keeps no error state.
  archive->AssignProgressCallback(nullptr, nullptr);
  archive->ExtractToFolder(U(Target("p3")));
  EXPECT_EQ(ztest7z::Digest(work_.Path() + "/p3"), ztest7z::Digest(Source()));
}

TEST_F(UdfImage, AFileThatCannotBeCreatedEndsTheExtractionWithItsOwnError) {
  const std::string target = Target();
  fs::create_directories(target + "/setup.exe");  // a folder where the file should go
  auto archive = NewUdf();
  archive->OpenArchiveFile(U(Image()));
  const std::string message = MessageOf([&] { archive->ExtractToFolder(U(target)); });
  const std::string head = "Cannot create file \"" + target + "/setup.exe\". ";
  EXPECT_EQ(message.rfind(head, 0), 0u) << message;
  EXPECT_GT(message.size(), head.size()) << "no reason given";
  fs::remove(target + "/setup.exe");
  archive->ExtractToFolder(U(target));  // usable again
  EXPECT_EQ(ztest7z::Digest(target), ztest7z::Digest(Source()));
}

HRESULT ThrowingProvider(void*, String&) { throw rtl::Exception(u"stale"); }

TEST_F(UdfImage, AnErrorKeptOutsideAnyLibraryCallIsNotRaisedByTheNext) {
  auto archive = NewUdf();
  archive->AssignPasswordCallback(nullptr, ThrowingProvider);
  // Called by hand, outside any library call: the error is kept and answered with a failure.
  auto password = archive.As<ICryptoGetTextPassword>(ICryptoGetTextPassword::kIID);
  BSTR text = nullptr;
  EXPECT_EQ(password->CryptoGetTextPassword(&text), E_FAIL);
  archive->OpenArchiveFile(U(Image()));
  EXPECT_GT(archive->QueryItemCount(), 0u);
}

HRESULT ProvideReadOnlyFile(void* sender, uint32_t, ISequentialOutStream** outStream) {
  auto* path = static_cast<std::string*>(sender);
  auto* file = new rtl::TFileStream(U(*path), rtl::fmOpenRead);  // takes no write
  rtl::ComPtr<ISequentialOutStream> stream(new sevenzip::T7zStream(file, rtl::soOwned));
  *outStream = stream.Detach();
  return S_OK;
}

// A stream the caller's provider made is the caller's, but what goes wrong in it while the
// library writes is raised by the extraction that handed it over.
TEST_F(UdfImage, AnErrorOfACallersStreamIsRaisedByTheExtraction) {
  std::string readOnly = work_.Path() + "/read-only.bin";
  ztest7z::WriteText(readOnly, "old");
  auto archive = NewUdf();
  archive->OpenArchiveFile(U(Image()));
  uint32_t setup = 0;
  for (uint32_t i = 0; i < archive->QueryItemCount(); ++i)
    if (archive->QueryItemPath(i) == u"setup.exe") setup = i;
  EXPECT_EQ(MessageOf([&] { archive->ExtractSelected(&setup, 1, FALSE, &readOnly, ProvideReadOnlyFile); }),
            "Cannot write file \"" + readOnly + "\". The handle is invalid");
  EXPECT_EQ(ztest::ReadWhole(readOnly), "old");
}

TEST_F(UdfImage, AMissingImageFailsBeforeTheLibraryIsAsked) {
  // With no class id the library could only refuse; the open error shows it was never asked.
  auto archive = NewInArchive(GUID{}, u"7z.dll");
  const std::string missing = work_.Path() + "/missing.iso";
  EXPECT_EQ(MessageOf([&] { archive->OpenArchiveFile(U(missing)); }),
            "Cannot open file \"" + missing + "\". The system cannot find the file specified");
  EXPECT_EQ(MessageOf([&] { archive->OpenArchiveFile(U(Image())); }), "ClassFactory cannot supply requested class");
}

TEST_F(UdfImage, AFileTheHandlerDoesNotTakeFailsWithTheSystemTextOfTheAnswer) {
  const std::string text = work_.Path() + "/notes.txt";
  ztest7z::WriteRandomFile(text, 3 << 20, 9);
  auto archive = NewUdf();
  EXPECT_EQ(MessageOf([&] { archive->OpenArchiveFile(U(text)); }), "Incorrect function");  // S_FALSE
  archive->OpenArchiveFile(U(Image()));  // the failed open left the wrapper usable
  EXPECT_GT(archive->QueryItemCount(), 0u);
}

TEST_F(UdfImage, OperationsWithoutAnArchiveObjectRaise) {
  auto archive = NewUdf();
  EXPECT_EQ(MessageOf([&] { archive->QueryItemCount(); }), "Cannot count the items: no archive is open");
  EXPECT_EQ(MessageOf([&] { archive->QueryItemPath(0); }), "Cannot read an item's path: no archive is open");
  EXPECT_EQ(MessageOf([&] { archive->ExtractToFolder(U(Target())); }), "Cannot extract: no archive is open");
  EXPECT_EQ(MessageOf([&] { archive->ExtractEverything(FALSE, nullptr, nullptr); }),
            "Cannot extract: no archive is open");
  EXPECT_EQ(MessageOf([&] { archive->CloseArchive(); }), "Cannot close the archive: no archive is open");
  archive->OpenArchiveFile(U(Image()));
  archive->CloseArchive();
  EXPECT_EQ(MessageOf([&] { archive->QueryItemCount(); }), "Cannot count the items: no archive is open");
}

TEST_F(UdfImage, CloseThenOpenAsksTheLibraryForANewObject) {
  auto archive = NewUdf();
  archive->OpenArchiveFile(U(Image()));
  rtl::ComPtr<IInArchive> first = archive->GetLibraryArchive();
  archive->OpenArchiveFile(U(Image()));  // opening again goes to the same object
  EXPECT_EQ(archive->GetLibraryArchive().Get(), first.Get());
  archive->CloseArchive();
  archive->OpenArchiveFile(U(Image()));
  EXPECT_NE(archive->GetLibraryArchive().Get(), first.Get());  // first is still held: a new one
  EXPECT_GT(archive->QueryItemCount(), 0u);
}

// A cut image is judged when it is opened: its file system reaches past the end of the file.
TEST_F(UdfImage, ATruncatedImageFailsAtOpenNamingTheFile) {
  const std::string cut = work_.Path() + "/cut.iso";
  const std::string whole = ztest::ReadWhole(Image());
  ztest7z::WriteText(cut, whole.substr(0, whole.size() / 2));
  auto archive = NewUdf();
  std::string message;
  try {
    archive->OpenArchiveFile(U(cut));
    message = "(nothing raised)";
  } catch (const sevenzip::EArchiveDamaged& e) {
    message = rtl::ToUtf8(e.Message());
  }
  // The file system claims about the whole image (less the padding behind it), both in the units
  // people read.
  const std::string start = "\"" + cut + "\" is cut short: it holds " + rtl::ToUtf8(rtl::SizeText(whole.size() / 2)) + " of the ";
  ASSERT_EQ(message.rfind(start, 0), 0u) << message;
  const uint64_t claimedMB = std::stoull(message.substr(start.size()));
  EXPECT_GE(claimedMB, whole.size() * 9 / 10 / (1u << 20)) << message;
  EXPECT_LE(claimedMB, whole.size() / (1u << 20)) << message;
  EXPECT_EQ(message.substr(message.size() - 25), " MB its file system spans") << message;
}

// A read error of the image is that file's read error, with the system's text: never the
// library's "data error", as if the image were damaged. The image lies on an NTFS volume whose
// driver (ntfs-3g, started by the fixture) ends once the image is open: every later read fails.
TEST_F(UdfImage, AReadErrorOfTheImageIsReportedAsAReadErrorOfThatFile) {
  ztest::LoopVolume volume(96ull << 20, "ntfs");
  std::string out;
  ASSERT_EQ(ztest::Run("ntfscp -f " + volume.Device() + " " + Image() + " image.iso", &out), 0) << out;
  const std::string folder = volume.Mount();
  const std::string image = folder + "/image.iso";
  auto archive = NewUdf();
  archive->OpenArchiveFile(U(image));
  // The driver of this one mount: the ntfs-3g process whose command line names its device.
  std::string pid;
  ASSERT_EQ(ztest::Run("pgrep -f -x 'ntfs-3g -o big_writes " + volume.Device() + " " + folder + "'", &pid), 0);
  ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
  std::string message;
  try {
    archive->ExtractToFolder(U(Target()));
    message = "(nothing raised)";
  } catch (const sevenzip::EArchiveDamaged& e) {
    message = "damaged: " + rtl::ToUtf8(e.Message());
  } catch (const rtl::Exception& e) {
    message = rtl::ToUtf8(e.Message());
  }
  EXPECT_EQ(message.rfind("Cannot read file \"" + image + "\". ", 0), 0u) << message;
  EXPECT_EQ(message.find("data error"), std::string::npos) << message;
  archive.Reset();
}

TEST_F(UdfImage, TwoArchivesLiveAtOnceAndTheLastReleaseUnloadsTheLibrary) {
  ASSERT_FALSE(ztest7z::IsMapped(kLibrary));
  auto first = NewUdf();
  auto second = NewUdf();
  first->OpenArchiveFile(U(Image()));
  second->OpenArchiveFile(U(Image()));
  const uint32_t count = second->QueryItemCount();
  first.Reset();
  EXPECT_TRUE(ztest7z::IsMapped(kLibrary));
  EXPECT_EQ(second->QueryItemCount(), count);
  second->ExtractToFolder(U(Target()));
  EXPECT_EQ(ztest7z::Digest(Target()), ztest7z::Digest(Source()));
  second.Reset();
  EXPECT_FALSE(ztest7z::IsMapped(kLibrary));
  EXPECT_FALSE(ztest7z::IsMapped(Image()));  // the image is closed with the library's object
}

// ---- Items that would land outside the target ----

class Escapes : public ::testing::Test {
 protected:
  ztest::TempDir dir_{"zorvane-7z"};
  std::string src_ = dir_.Path() + "/src";
  std::string image_ = dir_.Path() + "/image.iso";
  std::string outside_ = dir_.Path() + "/outside";
  std::string target_ = dir_.Path() + "/root/target";
};

struct EscapeCase {
  const char* name;
  const char* made;     // the file genisoimage writes
  const char* from;     // a name in its path, patched into
  const char* to;       // the name the image then carries instead
  int patched;          // how many entries carry that name
  const char* item;     // the path the library reports
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.item; }

class ClimbingPaths : public Escapes, public ::testing::WithParamInterface<EscapeCase> {};

// The item is not written, the others are, and the extraction then fails naming it: a stick
// with a file missing is no finished stick.
TEST_P(ClimbingPaths, AreNotWrittenAndFailTheExtractionNamingTheItem) {
  const EscapeCase& c = GetParam();
  ztest7z::WriteText(src_ + "/" + c.made, "evil");
  ztest7z::WriteText(src_ + "/good.txt", "good");
  ztest7z::MakeUdfImage(src_, image_);
  ASSERT_EQ(ztest7z::PatchUdfName(image_, c.from, c.to), c.patched);
  fs::create_directories(target_);
  auto archive = NewUdf();
  archive->OpenArchiveFile(U(image_));
  bool listed = false;
  for (uint32_t i = 0; i < archive->QueryItemCount(); ++i) listed |= archive->QueryItemPath(i) == U(c.item);
  ASSERT_TRUE(listed) << "the image no longer carries " << c.item;

  EXPECT_EQ(MessageOf([&] { archive->ExtractToFolder(U(target_)); }),
            std::string("Cannot extract \"") + c.item + "\": its path leads out of the target folder");
  EXPECT_EQ(ztest::ReadWhole(target_ + "/good.txt"), "good");
  // Everything below the work folder: the source tree and the one good file, nothing else.
  std::map<std::string, std::string> written = ztest7z::Digest(dir_.Path() + "/root");
  EXPECT_EQ(written.size(), 1u);
  EXPECT_FALSE(ztest7z::Exists(dir_.Path() + "/root/evil.txt"));
  EXPECT_FALSE(ztest7z::Exists(dir_.Path() + "/evil.txt"));
  EXPECT_FALSE(ztest7z::Exists(dir_.Path() + "/root/x.txt"));
}

INSTANTIATE_TEST_SUITE_P(Udf, ClimbingPaths,
                         ::testing::Values(
                             // A folder named "..": its file climbs one level.
                             EscapeCase{"ParentFolder", "XX/evil.txt", "XX", "..", 1, "../evil.txt"},
                             // Down one folder, then up two: out of the target by one.
                             EscapeCase{"DownThenUpTwice", "a/PP/PP/x.txt", "PP", "..", 2, "a/../../x.txt"},
                             // A name with Windows separators, which the library passes through.
                             EscapeCase{"BackslashParent", "ab_evil.txt", "ab_evil.txt", "..\\evil.txt", 1,
                                        "..\\evil.txt"},
                             EscapeCase{"BackslashGrandparent", "abcde_evil.txt", "abcde_evil.txt",
                                        "..\\..\\evil.txt", 1, "..\\..\\evil.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Escapes, ALinkAlreadyInTheTargetIsNeverFollowedAndFailsTheExtraction) {
  ztest7z::WriteText(src_ + "/linked/inner.txt", "inner");
  ztest7z::WriteText(src_ + "/setup.exe", "MZ");
  ztest7z::WriteText(src_ + "/plain.txt", "plain");
  ztest7z::MakeUdfImage(src_, image_);
  ztest7z::WriteText(outside_ + "/keep.txt", "keep");
  fs::create_directories(target_);
  fs::create_directory_symlink(outside_, target_ + "/linked");
  fs::create_symlink(outside_ + "/keep.txt", target_ + "/setup.exe");

  auto archive = NewUdf();
  archive->OpenArchiveFile(U(image_));
  EXPECT_EQ(MessageOf([&] { archive->ExtractToFolder(U(target_)); }),
            "Cannot extract \"linked/inner.txt\": the folder \"" + target_ + "/linked\" on its path is a link");
  EXPECT_EQ(ztest::ReadWhole(outside_ + "/keep.txt"), "keep");
  EXPECT_FALSE(ztest7z::Exists(outside_ + "/inner.txt"));
  // The link in a file's place gave way to the file itself.
  EXPECT_FALSE(fs::is_symlink(target_ + "/setup.exe"));
  EXPECT_EQ(ztest::ReadWhole(target_ + "/setup.exe"), "MZ");
  EXPECT_EQ(ztest::ReadWhole(target_ + "/plain.txt"), "plain");
}

// ---- The wrapper's answers to the library ----

TEST(Callbacks, AnswerAsTheLibraryExpects) {
  auto archive = NewUdf();
  auto extract = archive.As<IArchiveExtractCallback>(IArchiveExtractCallback::kIID);
  auto progress = archive.As<IProgress>(IProgress::kIID);
  auto open = archive.As<IArchiveOpenCallback>(IArchiveOpenCallback::kIID);
  auto volume = archive.As<IArchiveOpenVolumeCallback>(IArchiveOpenVolumeCallback::kIID);
  auto sub = archive.As<IArchiveOpenSetSubArchiveName>(IArchiveOpenSetSubArchiveName::kIID);
  auto password = archive.As<ICryptoGetTextPassword>(ICryptoGetTextPassword::kIID);
  ASSERT_TRUE(extract && progress && open && volume && sub && password);
  EXPECT_EQ(archive.As<IUnknown>(IID_IUnknown).Get(), extract.As<IUnknown>(IID_IUnknown).Get());
  EXPECT_EQ(extract.As<I7zInArchive>(I7zInArchive::kIID).Get(), archive.Get());

  EXPECT_EQ(progress->SetCompleted(nullptr), S_OK);
  EXPECT_EQ(extract->SetTotal(100), S_OK);
  EXPECT_EQ(open->SetTotal(nullptr, nullptr), S_OK);
  EXPECT_EQ(extract->PrepareOperation(NAskMode::kExtract), S_OK);
  EXPECT_EQ(extract->SetOperationResult(NOperationResult::kDataError), S_OK);
  ISequentialOutStream* none = nullptr;
  EXPECT_EQ(extract->GetStream(0, &none, NAskMode::kSkip), S_OK);
  EXPECT_EQ(none, nullptr);
  PROPVARIANT value = rtl::EmptyPropVariant();
  value.vt = VT_UI4;
  value.ulVal = 7;
  EXPECT_EQ(volume->GetProperty(kpidName, &value), S_OK);
  EXPECT_EQ(value.vt, VT_UI4);  // untouched
  EXPECT_EQ(value.ulVal, 7u);
  EXPECT_EQ(sub->SetSubArchiveName(L"inner.tar"), S_OK);
  BSTR text = nullptr;
  EXPECT_EQ(password->CryptoGetTextPassword(&text), S_FALSE);  // neither a password nor a provider
  EXPECT_EQ(text, nullptr);
  archive->AssignPassword(u"");
  EXPECT_EQ(password->CryptoGetTextPassword(&text), S_FALSE);
}

// ---- Sizes the real library only gives for huge images: a scripted library ----

TEST(ScriptedLibrary, ItemSizesAreRangeChecked) {
  GUID scripted = sevenzip::CLSID_CFormatUdf;
  scripted.Data1 = fake::kScripted;
  auto archive = NewInArchive(scripted, U(ztest7z::FakeLibrary("fake7z_full.so")));
  ztest::TempDir dir("zorvane-7z");
  ztest7z::WriteText(dir.Path() + "/any.iso", "x");
  archive->OpenArchiveFile(U(dir.Path() + "/any.iso"));
  EXPECT_EQ(MessageOf([&] { archive->QueryItemSize(0); }), "Range check error");
  EXPECT_EQ(archive->QueryItemSize(1), 0x7FFFFFFF);
  EXPECT_EQ(archive->QueryItemSize(2), 0);  // no size at all
  EXPECT_EQ(archive->QueryItemPath(0), u"dir/huge.bin");
  EXPECT_EQ(archive->QueryItemName(0), u"huge.bin");
  EXPECT_TRUE(archive->QueryItemIsFolder(1));
  EXPECT_EQ(archive->QueryItemPath(2), u"");
  EXPECT_EQ(archive->QueryItemName(2), u"");
  EXPECT_FALSE(archive->QueryItemIsFolder(2));
}

}  // namespace
