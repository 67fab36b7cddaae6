// T7zStream: the library's view of a platform stream.
#include <gtest/gtest.h>

#include <memory>

#include "platform/win/handles.h"
#include "sevenzip/sevenzip.h"
#include "tests/sevenzip/support.h"

using sevenzip::T7zStream;
using ztest7z::U;

namespace {

// Each test starts from a fresh ten-byte file in which the byte at offset n is the digit n, so the
// expected positions and contents below can be read off directly.
class StreamAdapter : public ::testing::Test {
 protected:
  void SetUp() override { ztest7z::WriteText(path_, "0123456789"); }
  // A borrowing adapter over a file stream that the test owns.
  rtl::ComPtr<IInStream> Borrow(rtl::TStream* stream) {
    // adapter_ is a plain pointer that holds no reference. It stays valid only while some ComPtr,
    // the returned one or one obtained from it with As, keeps the adapter alive.
    adapter_ = new T7zStream(stream, rtl::soReference);
    return rtl::ComPtr<IInStream>(adapter_);
  }
  T7zStream* adapter_ = nullptr;  // the last one Borrow made
  ztest::TempDir dir_{"zorvane-7z"};
  std::string path_ = dir_.Path() + "/data.bin";
};

TEST_F(StreamAdapter, AnswersEveryStreamInterfaceWithOneCount) {
  rtl::TFileStream file(U(path_), rtl::fmOpenRead);
  auto* adapter = new T7zStream(&file, rtl::soReference);
  rtl::ComPtr<IInStream> in(adapter);
  for (const GUID& iid : {IID_IUnknown, ISequentialInStream::kIID, IInStream::kIID, ISequentialOutStream::kIID,
                          IOutStream::kIID, IStreamGetSize::kIID, IOutStreamFlush::kIID}) {
    void* p = nullptr;
    ASSERT_EQ(in->QueryInterface(iid, &p), S_OK);
    // One reference belongs to in and one to the pointer just answered. The Release below brings
    // the count back to 1, so each interface in the list is checked from the same start.
    EXPECT_EQ(adapter->RefCount(), 2);
    static_cast<IUnknown*>(p)->Release();
  }
  void* none = nullptr;
  EXPECT_EQ(in->QueryInterface(IInArchive::kIID, &none), E_NOINTERFACE);
}

TEST_F(StreamAdapter, ReadsSeeksAndSizesWithOrWithoutOutPointers) {
  rtl::TFileStream file(U(path_), rtl::fmOpenRead);
  auto in = Borrow(&file);
  char buf[16] = {};
  // Starting from 99 shows that Read really stores its count; later the count must even be
  // overwritten with 0 at the end of the file.
  uint32_t processed = 99;
  EXPECT_EQ(in->Read(buf, 4, &processed), S_OK);
  EXPECT_EQ(processed, 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(in->Read(buf, 2, nullptr), S_OK);  // reads all the same
  // 4 bytes and then 2 were read, so the missing count pointer did not stop the second read from
  // advancing.
  EXPECT_EQ(file.Position(), 6);

  uint64_t position = 0;
  EXPECT_EQ(in->Seek(0, 2, &position), S_OK);  // from the end: the size
  EXPECT_EQ(position, 10u);
  EXPECT_EQ(in->Read(buf, 16, &processed), S_OK);  // at the end
  EXPECT_EQ(processed, 0u);
  // Origin 1 is the current position: 10 - 3 = 7.
  EXPECT_EQ(in->Seek(-3, 1, nullptr), S_OK);
  EXPECT_EQ(file.Position(), 7);
  // The low byte of 0x100 is 0, which means from the start, so the position becomes 2 and not 7 +
  // 2 = 9.
  EXPECT_EQ(in->Seek(2, 0x100, &position), S_OK);  // only the origin's low byte counts
  EXPECT_EQ(position, 2u);

  auto size = in.As<IStreamGetSize>(IStreamGetSize::kIID);
  uint64_t bytes = 0;
  EXPECT_EQ(size->GetSize(&bytes), S_OK);
  EXPECT_EQ(bytes, 10u);
  EXPECT_EQ(size->GetSize(nullptr), S_OK);
  EXPECT_EQ(file.Position(), 2);  // sizing moves nothing
}

TEST_F(StreamAdapter, AFailedSeekShowsOnlyInThePosition) {
  rtl::TFileStream file(U(path_), rtl::fmOpenRead);
  auto in = Borrow(&file);
  in->Seek(4, 0, nullptr);
  uint64_t position = 0;
  // The target would lie before the start of the file. The call still answers S_OK and the
  // position stays at 4, so a caller can notice the failure only by comparing positions.
  EXPECT_EQ(in->Seek(-100, 0, &position), S_OK);
  EXPECT_EQ(position, 4u);
}

TEST_F(StreamAdapter, WritesSetsTheSizeAndFlushesNothing) {
  rtl::TFileStream file(U(path_), rtl::fmOpenReadWrite);
  // The ComPtr that Borrow returns is a temporary; the reference taken by As keeps the adapter,
  // and with it adapter_, alive after this statement.
  auto out = Borrow(&file).As<IOutStream>(IOutStream::kIID);
  uint32_t processed = 0;
  EXPECT_EQ(out->Write("abc", 3, &processed), S_OK);
  EXPECT_EQ(processed, 3u);
  EXPECT_EQ(out->Write("de", 2, nullptr), S_OK);
  // The two writes leave "abcde56789" with the position at 5. Cutting to 7 bytes gives "abcde56",
  // and the position moves to the new end.
  EXPECT_EQ(out->SetSize(7), S_OK);
  EXPECT_EQ(file.Position(), 7);
  auto flush = out.As<IOutStreamFlush>(IOutStreamFlush::kIID);
  EXPECT_EQ(flush->Flush(), S_OK);
  EXPECT_EQ(file.Position(), 7);
  // The file object is still open here, so the bytes must have reached the system without being
  // closed or destroyed first.
  EXPECT_EQ(ztest::ReadWhole(path_), "abcde56");
  EXPECT_EQ(adapter_->TakeError(), nullptr);
}

// An exception from the stream does not cross the interface: the caller gets E_FAIL, and the
// adapter holds the original exception until TakeError hands it over and clears it.
TEST_F(StreamAdapter, AStreamErrorIsKeptAndAnsweredWithAFailure) {
  rtl::TFileStream file(U(path_), rtl::fmOpenRead);  // the system refuses to end a read-only file
  auto out = Borrow(&file).As<IOutStream>(IOutStream::kIID);
  EXPECT_EQ(out->SetSize(3), E_FAIL);
  std::exception_ptr kept = adapter_->TakeError();
  ASSERT_NE(kept, nullptr);
  EXPECT_THROW(std::rethrow_exception(kept), rtl::EOSError);
  EXPECT_EQ(adapter_->TakeError(), nullptr) << "taken once";
  EXPECT_EQ(ztest::ReadWhole(path_), "0123456789");
}

// Unlike a failed SetSize, a short write answers S_OK with the smaller count. The reason is found
// only through TakeError, as a message that carries the file's path.
TEST_F(StreamAdapter, AShortWriteIsKeptNamingTheFile) {
  rtl::TFileStream file(U(path_), rtl::fmOpenRead);  // writes fail on a read-only handle
  auto out = Borrow(&file).As<ISequentialOutStream>(ISequentialOutStream::kIID);
  uint32_t processed = 99;
  EXPECT_EQ(out->Write("abc", 3, &processed), S_OK);  // the library sees the count, as it would
  EXPECT_EQ(processed, 0u);
  std::exception_ptr kept = adapter_->TakeError();
  ASSERT_NE(kept, nullptr);
  try {
    std::rethrow_exception(kept);
  } catch (const rtl::EStreamError& e) {
    EXPECT_EQ(e.Message(), U("Cannot write file \"" + path_ + "\". The handle is invalid")) << rtl::ToUtf8(e.Message());
  }
}

// After KeepErrorsIn the failures go to the shared TKeptError, which the test can read without
// knowing the adapter's class. The EOSError from SetSize must survive the later failed write, and
// Take empties the keeper.
TEST_F(StreamAdapter, HandedOverItKeepsItsErrorsWhereItWasToldTheFirstOneFirst) {
  rtl::TFileStream file(U(path_), rtl::fmOpenRead);
  auto out = Borrow(&file).As<IOutStream>(IOutStream::kIID);
  auto keeps = out.As<sevenzip::IKeepsErrors>(sevenzip::IKeepsErrors::kIID);
  ASSERT_TRUE(keeps);
  auto keeper = std::make_shared<sevenzip::TKeptError>();
  keeps->KeepErrorsIn(keeper);
  EXPECT_EQ(out->SetSize(3), E_FAIL);
  EXPECT_EQ(out->Write("abc", 3, nullptr), S_OK);  // a second failure, dropped
  std::exception_ptr kept = keeper->Take();
  ASSERT_NE(kept, nullptr);
  EXPECT_THROW(std::rethrow_exception(kept), rtl::EOSError);
  EXPECT_EQ(keeper->Take(), nullptr);
}

// Ownership is observed from outside by counting handles: one more while the adapter lives, and
// the old number once the only ComPtr has gone.
TEST_F(StreamAdapter, AnOwningAdapterClosesItsFileWithTheLastReference) {
  const size_t before = win::OpenHandleCount();
  {
    rtl::ComPtr<IInStream> in(new T7zStream(new rtl::TFileStream(U(path_), rtl::fmOpenRead), rtl::soOwned));
    EXPECT_EQ(win::OpenHandleCount(), before + 1);
  }
  EXPECT_EQ(win::OpenHandleCount(), before);
}

TEST_F(StreamAdapter, ABorrowingAdapterLeavesTheStreamUsable) {
  rtl::TFileStream file(U(path_), rtl::fmOpenRead);
  {
    auto in = Borrow(&file);
    in->Seek(5, 0, nullptr);
  }
  char c = 0;
  // The adapter moved the shared position to 5, so the next byte read directly from the file is
  // '5'.
  EXPECT_EQ(file.Read(&c, 1), 1);  // still open, and where the adapter left it
  EXPECT_EQ(c, '5');
}

}  // namespace
