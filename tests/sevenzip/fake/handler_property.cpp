// GetHandlerProperty of the fake libraries: a name, a class id, an empty extension, a flag, and
// a failure for anything else.
#include "tests/sevenzip/fake/fake_abi.h"

FAKE_EXPORT HRESULT GetHandlerProperty(PROPID propID, PROPVARIANT* value) {
  switch (propID) {
    case NArchive::kName:
      value->vt = VT_BSTR;
      value->bstrVal = fake::AllocText(L"Fake");
      return S_OK;
    case NArchive::kClassID: {
      const GUID id = sevenzip::FormatClassId(0x42);
      value->vt = VT_BSTR;
      value->bstrVal = fake::AllocBytes(&id, sizeof id);
      return S_OK;
    }
    case NArchive::kExtension:
      return S_OK;  // left empty
    case NArchive::kUpdate:
      value->vt = VT_BOOL;
      value->boolVal = VARIANT_FALSE;
      return S_OK;
    case NArchive::kStartSignature:
      value->vt = VT_BSTR;
      value->bstrVal = fake::AllocBytes("ZV", 2);  // too short for a class id
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}
