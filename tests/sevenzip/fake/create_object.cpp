// CreateObject of the fake libraries and the scripted archive object it makes. The object
// answers item sizes the real library only gives for images too big to build in a test:
// item 0 is "dir/huge.bin" of 2,147,483,648 bytes, item 1 a folder of 2,147,483,647 bytes, and
// item 2 has no properties at all.
#include <atomic>

#include "tests/sevenzip/fake/fake_abi.h"

namespace {

std::atomic<int> g_created{0};
std::atomic<int> g_alive{0};

class ScriptedArchive final : public IInArchive {
 public:
  ScriptedArchive() { ++g_alive; }
  ~ScriptedArchive() { --g_alive; }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IInArchive::kIID) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Open(IInStream*, const uint64_t*, IArchiveOpenCallback*) override { return S_OK; }
  HRESULT Close() override { return S_OK; }
  HRESULT GetNumberOfItems(uint32_t* numItems) override {
    *numItems = 3;
    return S_OK;
  }
  HRESULT GetProperty(uint32_t index, PROPID propID, PROPVARIANT* value) override {
    if (propID == kpidSize && index <= 1) {
      value->vt = VT_UI8;
      value->uhVal = index == 0 ? 0x80000000ull : 0x7FFFFFFFull;
    } else if (propID == kpidPath && index == 0) {
      value->vt = VT_BSTR;
      value->bstrVal = fake::AllocText(L"dir/huge.bin");
    } else if (propID == kpidName && index == 0) {
      value->vt = VT_BSTR;
      value->bstrVal = fake::AllocText(L"huge.bin");
    } else if (propID == kpidIsDir && index == 1) {
      value->vt = VT_BOOL;
      value->boolVal = VARIANT_TRUE;
    }
    return S_OK;
  }
  HRESULT Extract(const uint32_t*, uint32_t, int32_t, IArchiveExtractCallback*) override { return E_NOTIMPL; }
  HRESULT GetArchiveProperty(PROPID, PROPVARIANT*) override { return S_OK; }
  HRESULT GetNumberOfProperties(uint32_t* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetPropertyInfo(uint32_t, BSTR*, PROPID*, VARTYPE*) override { return E_INVALIDARG; }
  HRESULT GetNumberOfArchiveProperties(uint32_t* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetArchivePropertyInfo(uint32_t, BSTR*, PROPID*, VARTYPE*) override { return E_INVALIDARG; }

 private:
  std::atomic<ULONG> count_{0};
};

}  // namespace

FAKE_EXPORT HRESULT CreateObject(const GUID* clsid, const GUID* iid, void** outObject) {
  if (clsid->Data1 == fake::kAnswersFalse) return S_FALSE;
  if (clsid->Data1 != fake::kScripted) return CLASS_E_CLASSNOTAVAILABLE;
  if (!(*iid == IInArchive::kIID)) return E_NOINTERFACE;
  auto* archive = new ScriptedArchive;
  archive->AddRef();
  *outObject = archive;
  ++g_created;
  return S_OK;
}

// How many archive objects CreateObject made, and how many are alive now.
FAKE_EXPORT int FakeArchivesCreated() { return g_created; }
FAKE_EXPORT int FakeArchivesAlive() { return g_alive; }
