// Unit sevenzip: the 7-Zip codec library, loaded at run time, reading archives into folders.
//
// NewInArchive loads the library afresh and answers an I7zInArchive bound to one format
// handler; the library's archive object is created at the first open and released, and the
// library unloaded, with the last reference.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/rtl/interfaced.h"
#include "platform/rtl/streams.h"
#include "sevenzip/contract.h"

namespace sevenzip {

// The library's UDF format handler: how the create command reads an installation image.
inline constexpr GUID CLSID_CFormatUdf = FormatClassId(0xE0);
// The library's 7z format handler.
inline constexpr GUID CLSID_CFormat7z = FormatClassId(0x07);

// Raises the system text of any result other than 0 (S_FALSE included).
void CheckLibraryResult(HRESULT code);

// The handler does not take the archive (its Open answered S_FALSE); the message is the system's
// text for that answer.
class ENotAnArchive : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// The handler took the archive but found it damaged: its error flags after opening or
// extracting, structures that reach past the end of the file, or an item it could not read
// whole. The message names the archive (or the item) and what is wrong.
class EArchiveDamaged : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// Holds one load of a library and its CreateObject export.
class T7zPlugin : public rtl::TInterfacedObject {
 public:
  // lib goes to LoadLibraryW unchanged. Raises "Error loading library %s" or
  // "%s is not a 7z library"; a library loaded before the raise is freed again.
  explicit T7zPlugin(const String& lib);
  ~T7zPlugin() override;

  // Raises the system text of a negative result; 0 and S_FALSE are accepted.
  void CreateObject(const GUID& clsid, const GUID& iid, void** obj);

 protected:
  HMODULE FHandle = nullptr;
  TCreateObjectFunc FCreateObject = nullptr;
};

// Adds the GetHandlerProperty export and the class id of the handler to ask for.
class T7zArchive : public T7zPlugin {
 public:
  // Raises "%s is not a Format library" when the export is missing (the library freed once).
  explicit T7zArchive(const String& lib);

  // The caller owns the value (PropVariantClear). Negative results raise their system text.
  PROPVARIANT GetHandlerProperty(PROPID propID);
  String GetLibStringProperty(PROPID Index);
  // The library delivers a class id as a string whose first 16 bytes are the GUID; anything
  // shorter raises.
  GUID GetLibGUIDProperty(PROPID Index);
  void AssignClassId(const GUID& clsid) { FClassId = clsid; }
  GUID QueryClassId() const { return FClassId; }

 protected:
  TGetHandlerPropertyFunc FGetHandlerProperty = nullptr;
  GUID FClassId{};
};

// Caller callbacks. A password provider answers 0 when it filled in a password; the per-item
// provider stores a counted stream in outStream, or leaves it empty to skip the item; the
// progress receiver gets the whole amount (total true) and then the amount done. The answers
// of the last two go back to the library unchanged.
using T7zPasswordCallback = HRESULT (*)(void* sender, String& password);
using T7zGetStreamCallBack = HRESULT (*)(void* sender, uint32_t index, ISequentialOutStream** outStream);
using T7zProgressCallback = HRESULT (*)(void* sender, bool total, int64_t value);

// The system's own interface to an archive. Every operation reports failure by raising; those
// that need the library's archive object raise when there is none (before the first open, or
// after CloseArchive).
struct I7zInArchive : IUnknown {
  // {022CF785-3ECE-46EF-9755-291FA84CC6C9}
  static constexpr GUID kIID = {0x022CF785, 0x3ECE, 0x46EF, {0x97, 0x55, 0x29, 0x1F, 0xA8, 0x4C, 0xC6, 0xC9}};

  virtual void OpenArchiveFile(const String& path) = 0;
  virtual void OpenFromStream(IInStream* stream) = 0;
  virtual void CloseArchive() = 0;
  virtual uint32_t QueryItemCount() = 0;
  virtual String QueryItemPath(uint32_t index) = 0;
  virtual String QueryItemName(uint32_t index) = 0;
  virtual int32_t QueryItemSize(uint32_t index) = 0;
  virtual bool QueryItemIsFolder(uint32_t index) = 0;
  virtual rtl::ComPtr<IInArchive> GetLibraryArchive() = 0;
  virtual void ExtractItemToStream(uint32_t item, rtl::TStream* stream, BOOL test) = 0;
  virtual void ExtractSelected(const uint32_t* items, uint32_t count, BOOL test, void* sender,
                               T7zGetStreamCallBack callback) = 0;
  virtual void ExtractEverything(BOOL test, void* sender, T7zGetStreamCallBack callback) = 0;
  // Extracts every file below path. Beyond the library's result it raises for a folder or target
  // file it could not create or fully write and for an error of a stream, at once, and once the
  // library has returned, for the first item the library reported damaged or that was not
  // written because its path would leave the folder or run through a link already there, and
  // for damage the handler reports in the archive's flags.
  virtual void ExtractToFolder(const String& path) = 0;
  virtual void AssignPasswordCallback(void* sender, T7zPasswordCallback callback) = 0;
  virtual void AssignPassword(const String& password) = 0;
  virtual void AssignProgressCallback(void* sender, T7zProgressCallback callback) = 0;
  virtual void AssignClassId(const GUID& clsid) = 0;
  virtual GUID QueryClassId() = 0;
};

// Loads lib again and answers a new archive wrapper for the handler clsid (count 1, the caller's).
rtl::ComPtr<I7zInArchive> NewInArchive(const GUID& clsid, const String& lib);

// An error raised inside one of our objects while the library called it, held until the library
// call has returned, since nothing may unwind through the library's frames. The first one is
// kept, later ones are dropped. The archive wrapper that makes the library call owns one and
// shares it with the streams it hands the library, which may call them on a thread of its own.
class TKeptError {
 public:
  void Keep(std::exception_ptr error);
  std::exception_ptr Take();

 private:
  std::mutex FLock;
  std::exception_ptr FError;
};

// An object that keeps the errors raised inside it for whoever hands it to the library.
struct IKeepsErrors : IUnknown {
  // {7A1E3C52-9D4B-4F0E-8C21-5B6D0E9F3A47}
  static constexpr GUID kIID = {0x7A1E3C52, 0x9D4B, 0x4F0E, {0x8C, 0x21, 0x5B, 0x6D, 0x0E, 0x9F, 0x3A, 0x47}};
  // From now on its errors go to keeper.
  virtual void KeepErrorsIn(std::shared_ptr<TKeptError> keeper) = 0;
};

// Lets the library read and write a platform stream; every call goes straight to the stream.
// Operations answer 0 and short transfers show only in the counts, but a write the stream did
// not take whole is also kept as an error naming the file, and so is a read the system failed
// (not the end of the file): a read error of an archive is that, not damage of its data. An error the stream raises is kept
// and answered with E_FAIL. The archive wrapper that hands the stream to the library raises what
// was kept once the library has returned; until a wrapper takes it over, the stream keeps its
// errors itself (TakeError).
class T7zStream : public rtl::TImplements<rtl::TInterfacedObject, IInStream, IOutStream, IStreamGetSize,
                                          IOutStreamFlush, IKeepsErrors> {
 public:
  T7zStream(rtl::TStream* Stream, rtl::TStreamOwnership Ownership);
  ~T7zStream() override;

  void KeepErrorsIn(std::shared_ptr<TKeptError> keeper) override { FKeptError = std::move(keeper); }
  // The error kept so far, wherever it is kept now, which is then forgotten.
  std::exception_ptr TakeError() { return FKeptError->Take(); }

  HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) override;
  HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override;
  HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
  HRESULT SetSize(uint64_t newSize) override;
  HRESULT GetSize(uint64_t* size) override;
  HRESULT Flush() override;

 protected:
  void* GetInterface(REFIID iid) override;

 private:
  rtl::TStream* FStream;
  rtl::TStreamOwnership FOwnership;
  std::shared_ptr<TKeptError> FKeptError = std::make_shared<TKeptError>();
};

}  // namespace sevenzip
