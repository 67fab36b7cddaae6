// The password path through the real library: an encrypted 7z archive made by the 7z command.
#include <gtest/gtest.h>

#include <functional>

#include "sevenzip/sevenzip.h"
#include "tests/sevenzip/support.h"

using ztest7z::U;

namespace {

// State a test shares with OnPassword through the sender pointer: calls counts the requests, give
// is the password handed out and answer is the result returned with it.
struct Asked {
  int calls = 0;
  String give = u"s3cret-密码";
  HRESULT answer = S_OK;
};

// The sender is the Asked that the test passed to AssignPasswordCallback, so that object has to
// live for as long as extractions may ask. The password is filled in even when answer is a
// failure, which leaves the HRESULT alone to say that the request was declined.
HRESULT OnPassword(void* sender, String& password) {
  auto* asked = static_cast<Asked*>(sender);
  ++asked->calls;
  EXPECT_TRUE(password.empty());
  password = asked->give;
  return asked->answer;
}

class Encrypted : public ::testing::Test {
 protected:
  void SetUp() override {
    ztest7z::WriteRandomFile(dir_.Path() + "/src/one.bin", 100000, 1);
    ztest7z::WriteText(dir_.Path() + "/src/two.txt", "second item");
    std::string output;
    // With -mhe=off only the item data is encrypted and the headers stay readable, so SetUp can
    // open the archive and count its two items before any password is given.
    ASSERT_EQ(ztest::Run("cd '" + dir_.Path() + "/src' && 7z a -bd -p's3cret-密码' -mhe=off '" + archive_ +
                             "' one.bin two.txt",
                         &output),
              0)
        << output;
    wrapper_ = sevenzip::NewInArchive(sevenzip::CLSID_CFormat7z, u"7z.dll");
    wrapper_->OpenArchiveFile(U(archive_));
    ASSERT_EQ(wrapper_->QueryItemCount(), 2u);
  }

  // Extracts one item into a file and answers its content.
  std::string Item(uint32_t index) {
    const std::string out = dir_.Path() + "/out" + std::to_string(n_++);
    {
      rtl::TFileStream stream(U(out), rtl::fmCreate);
      wrapper_->ExtractItemToStream(index, &stream, FALSE);
    }
    return ztest::ReadWhole(out);
  }

  // Extracts every item into a folder; answers the message of the exception that stopped it, empty
  // when none did.
  std::string FolderExtractionError() {
    try {
      wrapper_->ExtractToFolder(U(dir_.Path() + "/target"));
    } catch (const rtl::Exception& e) {
      return rtl::ToUtf8(e.Message());
    }
    return {};
  }

  uint32_t Index(const char16_t* path) {
    for (uint32_t i = 0; i < wrapper_->QueryItemCount(); ++i)
      if (wrapper_->QueryItemPath(i) == path) return i;
    ADD_FAILURE() << "no such item";
    return 0;
  }

  // The order matters: archive_ is built from dir_, and members are destroyed in reverse, so
  // wrapper_ lets go of the archive before dir_ goes.
  ztest::TempDir dir_{"zorvane-7z"};
  std::string archive_ = dir_.Path() + "/secret.7z";
  rtl::ComPtr<sevenzip::I7zInArchive> wrapper_;
  int n_ = 0;
};

// Two extractions from one open archive cost one request; reopening the same wrapper costs a
// second one, with the callback still assigned.
TEST_F(Encrypted, AskedOnceAndReusedUntilClose) {
  Asked asked;
  wrapper_->AssignPasswordCallback(&asked, OnPassword);
  EXPECT_EQ(Item(Index(u"two.txt")), "second item");
  EXPECT_EQ(Item(Index(u"one.bin")), ztest::ReadWhole(dir_.Path() + "/src/one.bin"));
  EXPECT_EQ(asked.calls, 1);

  wrapper_->CloseArchive();
  wrapper_->OpenArchiveFile(U(archive_));
  EXPECT_EQ(Item(Index(u"two.txt")), "second item");
  EXPECT_EQ(asked.calls, 2);  // closing forgot the password
}

TEST_F(Encrypted, AnAssignedPasswordNeedsNoProvider) {
  wrapper_->AssignPassword(u"s3cret-密码");
  EXPECT_EQ(Item(Index(u"two.txt")), "second item");
}

// The callback supplies the right password both times, yet E_ABORT makes each extraction throw.
// The count of 2 shows that a declined answer is not remembered.
TEST_F(Encrypted, AProviderThatDeclinesIsAskedAgain) {
  Asked asked;
  asked.answer = E_ABORT;
  wrapper_->AssignPasswordCallback(&asked, OnPassword);
  EXPECT_THROW(Item(Index(u"two.txt")), rtl::Exception);
  EXPECT_THROW(Item(Index(u"two.txt")), rtl::Exception);
  EXPECT_EQ(asked.calls, 2);
}

TEST_F(Encrypted, WithoutAPasswordTheExtractionFails) {
  const std::string message = FolderExtractionError();
  // The library answers no-password with data it cannot decrypt: a damaged item, not a success.
  EXPECT_EQ(message.rfind("Cannot extract \"", 0), 0u) << message;
}

TEST_F(Encrypted, AWrongPasswordIsADamagedItemNotASuccess) {
  wrapper_->AssignPassword(u"wrong");
  const std::string message = FolderExtractionError();
  EXPECT_EQ(message.rfind("Cannot extract \"", 0), 0u) << message;
}

}  // namespace
