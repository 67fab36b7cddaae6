// T7zInArchive, the in-archive wrapper, and its factory NewInArchive.
#include <memory>
#include <optional>
#include <string>

#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"
#include "platform/rtl/variants.h"
#include "platform/win/files.h"
#include "platform/win/messages.h"
#include "sevenzip/file_writer.h"
#include "sevenzip/sevenzip.h"

namespace sevenzip {
namespace {

constexpr uint32_t kEveryItem = 0xFFFFFFFFu;
constexpr uint64_t kMaxCheckStartPosition = uint64_t(1) << 20;

// Runs its function on every way out of a scope: the per-extraction fields are cleared so.
template <typename F>
struct OnExit {
  F f;
  ~OnExit() { f(); }
};
template <typename F>
OnExit(F) -> OnExit<F>;

const char* OperationResultText(int32_t result) {
  switch (result) {
    case NOperationResult::kUnsupportedMethod: return RTL_TEXT_NOOP("sevenzip", "unsupported compression method");
    case NOperationResult::kDataError: return RTL_TEXT_NOOP("sevenzip", "data error");
    case NOperationResult::kCRCError: return RTL_TEXT_NOOP("sevenzip", "CRC error");
    case NOperationResult::kUnavailable: return RTL_TEXT_NOOP("sevenzip", "data unavailable");
    case NOperationResult::kUnexpectedEnd: return RTL_TEXT_NOOP("sevenzip", "unexpected end of data");
    case NOperationResult::kDataAfterEnd: return RTL_TEXT_NOOP("sevenzip", "data after the end of the item");
    case NOperationResult::kIsNotArc: return RTL_TEXT_NOOP("sevenzip", "not an archive");
    case NOperationResult::kHeadersError: return RTL_TEXT_NOOP("sevenzip", "headers error");
    case NOperationResult::kWrongPassword: return RTL_TEXT_NOOP("sevenzip", "wrong password");
    default: return nullptr;
  }
}

// An item path that stays below the target folder: not absolute, no drive, no ".." component,
// with both '\' and '/' taken as separators.
bool StaysInside(const String& path) {
  if (path.empty()) return true;
  if (rtl::IsPathDelimiter(path[0]) || (path.size() >= 2 && path[1] == u':')) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !rtl::IsPathDelimiter(path[end])) ++end;
    if (path.compare(start, end - start, u"..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Whether attributes from GetFileAttributesW are those of a symbolic link.
bool IsLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A number of the library's archive properties; nullopt for an empty value or another type.
std::optional<uint64_t> NumberOf(const PROPVARIANT& value) {
  switch (value.vt) {
    case VT_UI4: return value.ulVal;
    case VT_UI8: return value.uhVal;
    case VT_I4: return value.lVal < 0 ? std::nullopt : std::optional<uint64_t>(uint64_t(value.lVal));
    case VT_I8: return value.hVal < 0 ? std::nullopt : std::optional<uint64_t>(uint64_t(value.hVal));
    default: return std::nullopt;
  }
}

// The handler's flags in words, the worst first.
String FlagsText(uint32_t flags) {
  static constexpr struct {
    uint32_t flag;
    const char* text;
  } kTexts[] = {
      {NArcFlags::kIsNotArc, RTL_TEXT_NOOP("sevenzip", "it is not an archive of this kind")},
      {NArcFlags::kHeadersError, RTL_TEXT_NOOP("sevenzip", "its headers are damaged")},
      {NArcFlags::kEncryptedHeadersError, RTL_TEXT_NOOP("sevenzip", "its encrypted headers are damaged")},
      {NArcFlags::kUnexpectedEnd, RTL_TEXT_NOOP("sevenzip", "it ends before its data does")},
      {NArcFlags::kUnavailableStart, RTL_TEXT_NOOP("sevenzip", "its start is missing")},
      {NArcFlags::kDataError, RTL_TEXT_NOOP("sevenzip", "its data is damaged")},
      {NArcFlags::kCrcError, RTL_TEXT_NOOP("sevenzip", "its data fails its checksum")},
      {NArcFlags::kUnsupportedMethod, RTL_TEXT_NOOP("sevenzip", "it uses an unsupported method")},
      {NArcFlags::kUnsupportedFeature, RTL_TEXT_NOOP("sevenzip", "it uses an unsupported feature")},
  };
  String text;
  for (const auto& [flag, words] : kTexts) {
    if (!(flags & flag)) continue;
    if (!text.empty()) text += u", ";
    text += rtl::Translated("sevenzip", words);
  }
  return text;
}

// Flags that mean something of the archive cannot be read. Data after the end (padding) and a
// start that could not be confirmed leave every item whole.
constexpr uint32_t kDamageFlags = ~uint32_t(NArcFlags::kDataAfterEnd | NArcFlags::kUnconfirmedStart);

[[noreturn]] void RaiseCannotCreateFolder(const String& folder, DWORD error) {
  throw rtl::EOSError(rtl::WithArgs(rtl::Translated("sevenzip", "Cannot create folder \"%1\". %2"),
                                    {rtl::ExpandFileName(folder), rtl::SysErrorMessage(error)}),
                      error);
}

class T7zInArchive final
    : public rtl::TImplements<T7zArchive, I7zInArchive, IArchiveOpenCallback, IArchiveExtractCallback,
                              ICryptoGetTextPassword, IArchiveOpenVolumeCallback, IArchiveOpenSetSubArchiveName> {
 public:
  explicit T7zInArchive(const String& lib) : TImplements(lib) {}
  // FInArchive, a member, is released before the base frees the library.
  ~T7zInArchive() override = default;

  // I7zInArchive
  void OpenArchiveFile(const String& path) override;
  void OpenFromStream(IInStream* stream) override;
  void CloseArchive() override;
  uint32_t QueryItemCount() override;
  String QueryItemPath(uint32_t index) override;
  String QueryItemName(uint32_t index) override;
  int32_t QueryItemSize(uint32_t index) override;
  bool QueryItemIsFolder(uint32_t index) override;
  rtl::ComPtr<IInArchive> GetLibraryArchive() override;
  void ExtractItemToStream(uint32_t item, rtl::TStream* stream, BOOL test) override;
  void ExtractSelected(const uint32_t* items, uint32_t count, BOOL test, void* sender,
                       T7zGetStreamCallBack callback) override;
  void ExtractEverything(BOOL test, void* sender, T7zGetStreamCallBack callback) override;
  void ExtractToFolder(const String& path) override;
  void AssignPasswordCallback(void* sender, T7zPasswordCallback callback) override;
  void AssignPassword(const String& password) override;
  void AssignProgressCallback(void* sender, T7zProgressCallback callback) override;
  void AssignClassId(const GUID& clsid) override { T7zArchive::AssignClassId(clsid); }
  GUID QueryClassId() override { return T7zArchive::QueryClassId(); }

  // IArchiveOpenCallback: opening reports no progress.
  HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
  HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }

  // IArchiveExtractCallback and its IProgress
  HRESULT SetTotal(uint64_t total) override;
  HRESULT SetCompleted(const uint64_t* completeValue) override;
  HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) override;
  HRESULT PrepareOperation(int32_t) override { return S_OK; }
  HRESULT SetOperationResult(int32_t opRes) override;

  // ICryptoGetTextPassword
  HRESULT CryptoGetTextPassword(BSTR* password) override;

  // IArchiveOpenVolumeCallback: single-volume archives only; nothing is answered.
  HRESULT GetProperty(PROPID, PROPVARIANT*) override { return S_OK; }
  HRESULT GetStream(const wchar_t*, IInStream**) override { return S_OK; }

  // IArchiveOpenSetSubArchiveName
  HRESULT SetSubArchiveName(const wchar_t* name) override;

 protected:
  void* GetInterface(REFIID iid) override {
    if (iid == IProgress::kIID) return static_cast<IProgress*>(static_cast<IArchiveExtractCallback*>(this));
    return TImplements::GetInterface(iid);
  }

 private:
  IInArchive* Archive(const char16_t* what);
  void OpenStream(IInStream* stream);
  void Extract(const uint32_t* indices, uint32_t count, BOOL test);
  ISequentialOutStream* CreateTargetFile(uint32_t index);
  bool MakeFoldersOf(const String& target);
  void NoteBadItem(const String& why, bool damaged = false);
  // A stream over a platform stream whose errors this wrapper raises.
  ISequentialOutStream* NewOutStream(rtl::TStream* stream, rtl::TStreamOwnership ownership);
  void KeepErrorsOf(IUnknown* object);
  // Raises EArchiveDamaged when the handler's flags, or the size its structures claim, say the
  // archive is damaged.
  void CheckVerdict(IInArchive* archive, bool opened);
  String ArchiveName() const;
  uint32_t ArchiveFlags(IInArchive* archive, PROPID propID);

  // Library calls run through here: an error kept during the call is raised once the library has
  // returned, in place of the library's own result. A call made from inside a callback raises
  // into that callback, which keeps the error again for the outer call.
  template <typename Call>
  HRESULT CallLibrary(Call call);
  // Answers a callback's result; an error raised inside it is kept and answered with E_FAIL.
  template <typename Body>
  HRESULT Guarded(Body body);
  template <typename Convert>
  auto ReadProperty(const char16_t* what, uint32_t index, PROPID propID, Convert convert);

  rtl::ComPtr<IInArchive> FInArchive;
  T7zPasswordCallback FPasswordCallback = nullptr;
  void* FPasswordSender = nullptr;
  T7zProgressCallback FProgressCallback = nullptr;
  void* FProgressSender = nullptr;
  rtl::TStream* FStream = nullptr;
  bool FPasswordIsDefined = false;
  String FPassword;
  bool FSubArchiveMode = false;
  String FSubArchiveName;
  T7zGetStreamCallBack FExtractCallBack = nullptr;
  void* FExtractSender = nullptr;
  String FExtractPath;

  // What went wrong inside the library's calls to this object, and how deep those calls are.
  std::shared_ptr<TKeptError> FKeptError = std::make_shared<TKeptError>();
  int FCallDepth = 0;

  // ExtractToFolder only: the item asked for last, and the first item that was not written
  // whole (damaged, or refused its place), raised once the extraction has ended.
  uint32_t FCurrentItem = 0;
  bool FHaveBadItem = false;
  uint32_t FBadItem = 0;
  String FBadItemWhy;
  bool FBadItemDamaged = false;  // the library reported it, rather than its place refused

  // The file the archive was opened from (empty for a caller's stream) and its size then.
  String FArchivePath;
  int64_t FArchiveSize = -1;
};

template <typename Call>
HRESULT T7zInArchive::CallLibrary(Call call) {
  struct Depth {
    T7zInArchive& self;
    explicit Depth(T7zInArchive& s) : self(s) {
      // The outermost call starts clean: nothing kept outside any call belongs to it.
      if (self.FCallDepth++ == 0) self.FKeptError->Take();
    }
    ~Depth() { --self.FCallDepth; }
  } depth(*this);
  const HRESULT result = call();
  if (std::exception_ptr kept = FKeptError->Take()) std::rethrow_exception(kept);
  return result;
}

template <typename Body>
HRESULT T7zInArchive::Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    FKeptError->Keep(std::current_exception());
    return E_FAIL;
  }
}

ISequentialOutStream* T7zInArchive::NewOutStream(rtl::TStream* stream, rtl::TStreamOwnership ownership) {
  auto* adapter = new T7zStream(stream, ownership);
  rtl::ComPtr<ISequentialOutStream> counted(adapter);
  adapter->KeepErrorsIn(FKeptError);
  return counted.Detach();
}

// A stream of ours that a caller hands over keeps its errors for this wrapper from now on.
void T7zInArchive::KeepErrorsOf(IUnknown* object) {
  void* keeps = nullptr;
  if (object && object->QueryInterface(IKeepsErrors::kIID, &keeps) == S_OK) {
    static_cast<IKeepsErrors*>(keeps)->KeepErrorsIn(FKeptError);
    static_cast<IKeepsErrors*>(keeps)->Release();
  }
}

IInArchive* T7zInArchive::Archive(const char16_t* what) {
  if (!FInArchive) throw rtl::Exception(rtl::Format(u"Cannot %s: no archive is open", {what}));
  return FInArchive.Get();
}

rtl::ComPtr<IInArchive> T7zInArchive::GetLibraryArchive() {
  if (!FInArchive) {
    IInArchive* created = nullptr;
    CreateObject(FClassId, IInArchive::kIID, reinterpret_cast<void**>(&created));
    FInArchive = rtl::ComPtr<IInArchive>::Attach(created);
    // S_FALSE is accepted from CreateObject; an answer without an object must not be called.
    if (!FInArchive) throw rtl::Exception(u"The library created no archive object");
  }
  return FInArchive;
}

void T7zInArchive::OpenArchiveFile(const String& path) {
  auto file = std::make_unique<rtl::TFileStream>(path, rtl::fmOpenRead | rtl::fmShareDenyNone);
  const int64_t size = file->Size();
  auto* adapter = new T7zStream(file.get(), rtl::soOwned);
  rtl::ComPtr<IInStream> stream(adapter);
  file.release();
  adapter->KeepErrorsIn(FKeptError);
  FArchivePath = rtl::ExpandFileName(path);
  FArchiveSize = size;
  OpenStream(stream.Get());
}

void T7zInArchive::OpenFromStream(IInStream* stream) {
  const rtl::ComPtr<IInStream> held(stream);
  KeepErrorsOf(stream);
  FArchivePath.clear();
  FArchiveSize = -1;
  OpenStream(stream);
}

void T7zInArchive::OpenStream(IInStream* stream) {
  const rtl::ComPtr<IArchiveOpenCallback> callback(static_cast<IArchiveOpenCallback*>(this));
  const rtl::ComPtr<IInArchive> archive = GetLibraryArchive();
  const uint64_t maxCheckStartPosition = kMaxCheckStartPosition;
  const HRESULT result = CallLibrary([&] { return archive->Open(stream, &maxCheckStartPosition, callback.Get()); });
  if (result == S_FALSE) throw ENotAnArchive(rtl::SysErrorMessage(static_cast<DWORD>(result)));
  CheckLibraryResult(result);
  CheckVerdict(archive.Get(), true);
}

String T7zInArchive::ArchiveName() const {
  return FArchivePath.empty() ? rtl::Translated("sevenzip", "The archive") : u"\"" + FArchivePath + u"\"";
}

uint32_t T7zInArchive::ArchiveFlags(IInArchive* archive, PROPID propID) {
  rtl::TPropVariantHolder value;
  if (CallLibrary([&] { return archive->GetArchiveProperty(propID, value.Ptr()); }) != S_OK) return 0;
  return static_cast<uint32_t>(NumberOf(value.Value()).value_or(0));
}

void T7zInArchive::CheckVerdict(IInArchive* archive, bool opened) {
  // Structures that reach past the end of the file first: a file cut short says why the rest
  // looks damaged.
  if (opened && FArchiveSize > 0) {
    rtl::TPropVariantHolder size;
    if (CallLibrary([&] { return archive->GetArchiveProperty(kpidPhySize, size.Ptr()); }) == S_OK) {
      const std::optional<uint64_t> claimed = NumberOf(size.Value());
      if (claimed && *claimed > static_cast<uint64_t>(FArchiveSize))
        throw EArchiveDamaged(
            rtl::WithArgs(rtl::Translated("sevenzip", "%1 is cut short: it holds %2 of the %3 its file system spans"),
                          {ArchiveName(), rtl::SizeText(static_cast<uint64_t>(FArchiveSize)), rtl::SizeText(*claimed)}));
    }
  }
  const uint32_t flags =
      (ArchiveFlags(archive, kpidErrorFlags) | ArchiveFlags(archive, kpidWarningFlags)) & kDamageFlags;
  if (flags)
    throw EArchiveDamaged(rtl::WithArgs(rtl::Translated("sevenzip", "%1 is damaged: %2"), {ArchiveName(), FlagsText(flags)}));
}

void T7zInArchive::CloseArchive() {
  IInArchive* archive = Archive(u"close the archive");
  FPasswordIsDefined = false;
  FSubArchiveMode = false;
  CallLibrary([&] { return archive->Close(); });
  FInArchive.Reset();
}

uint32_t T7zInArchive::QueryItemCount() {
  IInArchive* archive = Archive(u"count the items");
  uint32_t count = 0;
  CheckLibraryResult(CallLibrary([&] { return archive->GetNumberOfItems(&count); }));
  return count;
}

// One item property, converted by the platform's variant rules, then cleared.
template <typename Convert>
auto T7zInArchive::ReadProperty(const char16_t* what, uint32_t index, PROPID propID, Convert convert) {
  IInArchive* archive = Archive(what);
  rtl::TPropVariantHolder value;
  CallLibrary([&] { return archive->GetProperty(index, propID, value.Ptr()); });
  return convert(value.Value());
}

String T7zInArchive::QueryItemPath(uint32_t index) {
  return ReadProperty(u"read an item's path", index, kpidPath, rtl::VarToStr);
}

String T7zInArchive::QueryItemName(uint32_t index) {
  return ReadProperty(u"read an item's name", index, kpidName, rtl::VarToStr);
}

int32_t T7zInArchive::QueryItemSize(uint32_t index) {
  return ReadProperty(u"read an item's size", index, kpidSize, rtl::VarToInt32);
}

bool T7zInArchive::QueryItemIsFolder(uint32_t index) {
  return ReadProperty(u"read an item's folder flag", index, kpidIsDir, rtl::VarToBool);
}

void T7zInArchive::Extract(const uint32_t* indices, uint32_t count, BOOL test) {
  IInArchive* archive = Archive(u"extract");
  const rtl::ComPtr<IArchiveExtractCallback> callback(static_cast<IArchiveExtractCallback*>(this));
  const int32_t testMode = test ? 1 : 0;
  CheckLibraryResult(CallLibrary([&] { return archive->Extract(indices, count, testMode, callback.Get()); }));
  CheckVerdict(archive, false);
}

void T7zInArchive::ExtractItemToStream(uint32_t item, rtl::TStream* stream, BOOL test) {
  FStream = stream;
  const OnExit clear{[this] { FStream = nullptr; }};
  Extract(&item, 1, test);
}

void T7zInArchive::ExtractSelected(const uint32_t* items, uint32_t count, BOOL test, void* sender,
                                   T7zGetStreamCallBack callback) {
  FExtractCallBack = callback;
  FExtractSender = sender;
  const OnExit clear{[this] {
    FExtractCallBack = nullptr;
    FExtractSender = nullptr;
  }};
  Extract(items, count, test);
}

void T7zInArchive::ExtractEverything(BOOL test, void* sender, T7zGetStreamCallBack callback) {
  ExtractSelected(nullptr, kEveryItem, test, sender, callback);
}

void T7zInArchive::ExtractToFolder(const String& path) {
  FExtractPath = rtl::IncludeTrailingPathDelimiter(path);
  FHaveBadItem = false;
  const OnExit clear{[this] { FExtractPath.clear(); }};
  IInArchive* archive = Archive(u"extract");
  const rtl::ComPtr<IArchiveExtractCallback> callback(static_cast<IArchiveExtractCallback*>(this));
  const HRESULT result = CallLibrary([&] { return archive->Extract(nullptr, kEveryItem, 0, callback.Get()); });
  // An item not written whole explains a failed extraction better than the library's overall
  // result, and makes one that the library thinks succeeded a failure.
  if (FHaveBadItem) {
    const String message =
        rtl::WithArgs(rtl::Translated("sevenzip", "Cannot extract \"%1\": %2"), {QueryItemPath(FBadItem), FBadItemWhy});
    if (FBadItemDamaged)
      throw EArchiveDamaged(message + u" (" +
                            rtl::WithArgs(rtl::Translated("sevenzip", "%1 is damaged"), {ArchiveName()}) + u")");
    throw rtl::Exception(message);
  }
  CheckLibraryResult(result);
  CheckVerdict(archive, false);
}

void T7zInArchive::AssignPasswordCallback(void* sender, T7zPasswordCallback callback) {
  FPasswordSender = sender;
  FPasswordCallback = callback;
}

void T7zInArchive::AssignPassword(const String& password) {
  FPassword = password;
  FPasswordIsDefined = !password.empty();
}

void T7zInArchive::AssignProgressCallback(void* sender, T7zProgressCallback callback) {
  FProgressSender = sender;
  FProgressCallback = callback;
}

HRESULT T7zInArchive::SetTotal(uint64_t total) {
  return Guarded([&] {
    return FProgressCallback ? FProgressCallback(FProgressSender, true, static_cast<int64_t>(total)) : S_OK;
  });
}

HRESULT T7zInArchive::SetCompleted(const uint64_t* completeValue) {
  return Guarded([&] {
    return FProgressCallback && completeValue
               ? FProgressCallback(FProgressSender, false, static_cast<int64_t>(*completeValue))
               : S_OK;
  });
}

HRESULT T7zInArchive::GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) {
  return Guarded([&]() -> HRESULT {
    FCurrentItem = index;
    if (askExtractMode != NAskMode::kExtract) return S_OK;
    if (FStream) {
      *outStream = NewOutStream(FStream, rtl::soReference);
      return S_OK;
    }
    if (FExtractCallBack) {
      const HRESULT answer = FExtractCallBack(FExtractSender, index, outStream);
      KeepErrorsOf(*outStream);
      return answer;
    }
    if (!FExtractPath.empty() && !QueryItemIsFolder(index)) *outStream = CreateTargetFile(index);
    return S_OK;
  });
}

// The first item not written whole is named once the extraction has ended.
void T7zInArchive::NoteBadItem(const String& why, bool damaged) {
  if (FHaveBadItem) return;
  FHaveBadItem = true;
  FBadItem = FCurrentItem;
  FBadItemWhy = why;
  FBadItemDamaged = damaged;
}

// Makes every missing folder on the way to a target file. Answers false, with the item noted,
// when a folder of the item's own path is a link already there: what lies behind it is not the
// target's. The target folder itself is the caller's choice, link or not. Raises, naming the
// folder, when one cannot be made.
bool T7zInArchive::MakeFoldersOf(const String& target) {
  const size_t itemStart = FExtractPath.size();
  bool made = false;  // once one folder was made, those below it are new too
  for (size_t i = 1; i < target.size(); ++i) {
    if (!rtl::IsPathDelimiter(target[i]) || rtl::IsPathDelimiter(target[i - 1]) || target[i - 1] == u':') continue;
    const String folder = target.substr(0, i);
    if (!made && i < itemStart && rtl::DirectoryExists(folder)) continue;
    if (!made && i >= itemStart) {
      const DWORD attributes = GetFileAttributesW(folder.c_str());
      if (IsLink(attributes)) {
        NoteBadItem(rtl::WithArgs(rtl::Translated("sevenzip", "the folder \"%1\" on its path is a link"),
                                  {rtl::ExpandFileName(folder)}));
        return false;
      }
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    }
    if (!CreateDirectoryW(folder.c_str(), nullptr)) RaiseCannotCreateFolder(folder, GetLastError());
    made = true;
  }
  return true;
}

// The stream for a file item below FExtractPath, or null for an item that must not be written
// there: a path that climbs out, or one that runs through a symbolic link already there.
ISequentialOutStream* T7zInArchive::CreateTargetFile(uint32_t index) {
  const String path = QueryItemPath(index);
  if (!StaysInside(path)) {
    NoteBadItem(rtl::Translated("sevenzip", "its path leads out of the target folder"));
    return nullptr;
  }
  const String target = FExtractPath + path;
  if (!MakeFoldersOf(target)) return nullptr;
  // A link in the file's place is replaced by the file, not written through.
  if (IsLink(GetFileAttributesW(target.c_str())) && !DeleteFileW(target.c_str())) {
    const DWORD error = GetLastError();
    throw rtl::EFCreateError(rtl::WithArgs(rtl::Translated("sevenzip", "Cannot create file \"%1\". %2"),
                                           {rtl::ExpandFileName(target), rtl::SysErrorMessage(error)}));
  }
  rtl::ComPtr<ISequentialOutStream> writer(
      new T7zFileWriter(std::make_unique<rtl::TFileStream>(target, rtl::fmCreate | rtl::fmShareExclusive)));
  KeepErrorsOf(writer.Get());
  return writer.Detach();
}

HRESULT T7zInArchive::SetOperationResult(int32_t opRes) {
  return Guarded([&] {
    if (!FExtractPath.empty() && opRes != NOperationResult::kOK) {
      const char* what = OperationResultText(opRes);
      NoteBadItem(what ? rtl::Translated("sevenzip", what)
                       : rtl::WithArgs(rtl::Translated("sevenzip", "error %1"), {rtl::IntToStr(opRes)}),
                  true);
    }
    return S_OK;
  });
}

HRESULT T7zInArchive::CryptoGetTextPassword(BSTR* password) {
  return Guarded([&]() -> HRESULT {
    if (FPasswordIsDefined) {
      *password = SysAllocString(rtl::ToWide(FPassword).c_str());
      return *password ? S_OK : E_OUTOFMEMORY;
    }
    if (!FPasswordCallback) return S_FALSE;
    String text;
    const HRESULT answer = FPasswordCallback(FPasswordSender, text);
    if (answer == S_OK) {
      *password = SysAllocString(rtl::ToWide(text).c_str());
      if (!*password) return E_OUTOFMEMORY;
      FPasswordIsDefined = true;
      FPassword = text;
    }
    return answer;
  });
}

HRESULT T7zInArchive::SetSubArchiveName(const wchar_t* name) {
  return Guarded([&] {
    FSubArchiveMode = true;
    FSubArchiveName = name ? rtl::FromWide(name) : String();
    return S_OK;
  });
}

}  // namespace

rtl::ComPtr<I7zInArchive> NewInArchive(const GUID& clsid, const String& lib) {
  rtl::ComPtr<I7zInArchive> result(static_cast<I7zInArchive*>(new T7zInArchive(lib)));
  result->AssignClassId(clsid);
  return result;
}

}  // namespace sevenzip
