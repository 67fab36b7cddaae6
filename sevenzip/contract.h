// What the binding needs from the 7-Zip codec library: its exports, interfaces and identifiers.
//
// Interfaces are declared at global scope under the library's own names, IUnknown first and
// no virtual destructor, so our vtables match the library's slot for slot.
#pragma once

#include <cstdint>

#include "platform/rtl/interfaced.h"
#include "platform/rtl/variants.h"
#include "platform/win/oleaut.h"

namespace sevenzip {

// {23170F69-40C1-278A-0000-00GG00MM0000}: the family of the library's interface ids.
constexpr GUID LibraryIid(uint8_t group, uint8_t member) {
  return {0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, member, 0, 0}};
}

// {23170F69-40C1-278A-1000-000110XX0000}: the class id of the format handler with id XX.
constexpr GUID FormatClassId(uint8_t format) {
  return {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, format, 0x00, 0x00}};
}

// The exports, found by name.
using TCreateObjectFunc = HRESULT (*)(const GUID* clsid, const GUID* iid, void** outObject);
using TGetHandlerPropertyFunc = HRESULT (*)(PROPID propID, PROPVARIANT* value);

}  // namespace sevenzip

// Handler properties asked through GetHandlerProperty.
namespace NArchive {
enum : PROPID {
  kName = 0,
  kClassID = 1,
  kExtension = 2,
  kAddExtension = 3,
  kUpdate = 4,
  kKeepName = 5,
  kStartSignature = 6,
  kFinishSignature = 7,
  kAssociate = 8,
};
}  // namespace NArchive

// Item properties.
inline constexpr PROPID kpidPath = 3;
inline constexpr PROPID kpidName = 4;
inline constexpr PROPID kpidIsDir = 6;
inline constexpr PROPID kpidSize = 7;

// Archive properties: the size the archive's structures claim, and what the handler found wrong
// with them while opening or extracting (bits of NArcFlags).
inline constexpr PROPID kpidPhySize = 44;
inline constexpr PROPID kpidErrorFlags = 71;
inline constexpr PROPID kpidWarningFlags = 72;

namespace NArcFlags {
enum : uint32_t {
  kIsNotArc = 1u << 0,
  kHeadersError = 1u << 1,
  kEncryptedHeadersError = 1u << 2,
  kUnavailableStart = 1u << 3,
  kUnconfirmedStart = 1u << 4,
  kUnexpectedEnd = 1u << 5,
  kDataAfterEnd = 1u << 6,
  kUnsupportedMethod = 1u << 7,
  kUnsupportedFeature = 1u << 8,
  kDataError = 1u << 9,
  kCrcError = 1u << 10,
};
}  // namespace NArcFlags

// The ask mode of GetStream and PrepareOperation: only kExtract wants the item's data.
namespace NAskMode {
enum : int32_t { kExtract = 0, kTest = 1, kSkip = 2 };
}

// Per-item results of SetOperationResult.
namespace NOperationResult {
enum : int32_t {
  kOK = 0,
  kUnsupportedMethod = 1,
  kDataError = 2,
  kCRCError = 3,
  kUnavailable = 4,
  kUnexpectedEnd = 5,
  kDataAfterEnd = 6,
  kIsNotArc = 7,
  kHeadersError = 8,
  kWrongPassword = 9,
};
}

struct IProgress : IUnknown {
  static constexpr GUID kIID = sevenzip::LibraryIid(0x00, 0x05);
  virtual HRESULT SetTotal(uint64_t total) = 0;
  virtual HRESULT SetCompleted(const uint64_t* completeValue) = 0;
};

struct ICryptoGetTextPassword : IUnknown {
  static constexpr GUID kIID = sevenzip::LibraryIid(0x05, 0x10);
  virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;
};

struct ISequentialInStream : IUnknown {
  static constexpr GUID kIID = sevenzip::LibraryIid(0x03, 0x01);
  virtual HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) = 0;
};

struct ISequentialOutStream : IUnknown {
  static constexpr GUID kIID = sevenzip::LibraryIid(0x03, 0x02);
  virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) = 0;
};

struct IInStream : ISequentialInStream {
  static constexpr GUID kIID = sevenzip::LibraryIid(0x03, 0x03);
  virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;
};

struct IOutStream : ISequentialOutStream {
  static constexpr GUID kIID = sevenzip::LibraryIid(0x03, 0x04);
  virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;
  virtual HRESULT SetSize(uint64_t newSize) = 0;
};

struct IStreamGetSize : IUnknown {
  static constexpr GUID kIID = sevenzip::LibraryIid(0x03, 0x06);
  virtual HRESULT GetSize(uint64_t* size) = 0;
};

struct IOutStreamFlush : IUnknown {
  static constexpr GUID kIID = sevenzip::LibraryIid(0x03, 0x07);
  virtual HRESULT Flush() = 0;
};

struct IArchiveOpenCallback : IUnknown {
  static constexpr GUID kIID = sevenzip::LibraryIid(0x06, 0x10);
  virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
  virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
};

struct IArchiveExtractCallback : IProgress {
  static constexpr GUID kIID = sevenzip::LibraryIid(0x06, 0x20);
  virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) = 0;
  virtual HRESULT PrepareOperation(int32_t askExtractMode) = 0;
  virtual HRESULT SetOperationResult(int32_t opRes) = 0;
};

struct IArchiveOpenVolumeCallback : IUnknown {
  static constexpr GUID kIID = sevenzip::LibraryIid(0x06, 0x30);
  virtual HRESULT GetProperty(PROPID propID, PROPVARIANT* value) = 0;
  virtual HRESULT GetStream(const wchar_t* name, IInStream** inStream) = 0;
};

struct IArchiveOpenSetSubArchiveName : IUnknown {
  static constexpr GUID kIID = sevenzip::LibraryIid(0x06, 0x50);
  virtual HRESULT SetSubArchiveName(const wchar_t* name) = 0;
};

struct IInArchive : IUnknown {
  static constexpr GUID kIID = sevenzip::LibraryIid(0x06, 0x60);
  virtual HRESULT Open(IInStream* stream, const uint64_t* maxCheckStartPosition, IArchiveOpenCallback* callback) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetNumberOfItems(uint32_t* numItems) = 0;
  virtual HRESULT GetProperty(uint32_t index, PROPID propID, PROPVARIANT* value) = 0;
  // No index list with count 0xFFFFFFFF means every item.
  virtual HRESULT Extract(const uint32_t* indices, uint32_t numItems, int32_t testMode,
                          IArchiveExtractCallback* callback) = 0;
  virtual HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT* value) = 0;
  virtual HRESULT GetNumberOfProperties(uint32_t* numProps) = 0;
  virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* propID, VARTYPE* varType) = 0;
  virtual HRESULT GetNumberOfArchiveProperties(uint32_t* numProps) = 0;
  virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* propID, VARTYPE* varType) = 0;
};
