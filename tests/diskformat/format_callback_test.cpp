// FormatExCallback as the library drives it: the command table, Cancel, codes above 255 and the
// text output's conversion.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/diskformat/callback_rows.h"
#include "tests/diskformat/component_fixture.h"

namespace diskformat_test {
namespace {

using FormatCallbackTest = NoDriveTest;

// The command table runs as a single FormatEx script, and its rows must not leave a successful
// done report last: success would lead on to the after-check, which raises an exception for Q:.
// The prefix comes first because FormatDisk reports those lines before the library is called.
TEST_F(FormatCallbackTest, EveryCommandCodeYieldsItsEvent) {
  const auto rows = FormatExRows();
  EXPECT_FALSE(Format(Steps(rows)));
  EXPECT_EQ(recorder.events, Concat(kNoDrivePrefix, Events(rows)));
  EXPECT_EQ(fake.Answers(), std::vector<int>(rows.size(), 1));
}

TEST_F(FormatCallbackTest, CancelGoesBackAsFalseForThatCallOnly) {
  recorder.CancelWhen = [](const std::string& e) { return e == "progress 50" || e == "Cancel here"; };
  // The answer is the negated Cancel flag. The second and fourth steps cancel, so eight steps give
  // 1, 0, 1, 0 and then four times 1. The fake plays its script to the end even after a 0, which
  // is what lets the later answers be seen.
  EXPECT_FALSE(Format({Progress(10), Progress(50), Progress(60), Output("Cancel here"), Output("go on"),
                       Bare(1), Bare(42), Done(0)}));
  EXPECT_EQ(fake.Answers(), (std::vector<int>{1, 0, 1, 0, 1, 1, 1, 1}));
  // Each handler was handed Cancel as False, also right after a call that cancelled.
  for (const auto& e : recorder.events) EXPECT_NE(e, "<handed Cancel true>");
}

TEST_F(FormatCallbackTest, CancelFromEveryKindOfEventStopsThatCall) {
  recorder.CancelWhen = [](const std::string&) { return true; };
  EXPECT_FALSE(Format({Progress(5), Bare(1), Output("text"), Bare(3), Done(0)}));
  EXPECT_EQ(fake.Answers(), (std::vector<int>{0, 0, 0, 0, 0}));
}

TEST_F(FormatCallbackTest, SilentCommandsAnswerTrueEvenWhenHandlersWouldCancel) {
  recorder.CancelWhen = [](const std::string&) { return true; };
  // The first four steps raise no event: two silent codes, a negative percentage and text that
  // trims to nothing. No handler runs, so Cancel keeps its False and the answer is 1. Done(0) does
  // report a line, so the handler cancels it and the last answer is 0.
  EXPECT_FALSE(Format({Bare(15), Bare(25), Progress(-3), Output(" \r\n"), Done(0)}));
  EXPECT_EQ(fake.Answers(), (std::vector<int>{1, 1, 1, 1, 0}));
}

TEST_F(FormatCallbackTest, OnlyTheLowEightBitsOfTheCommandCount) {
  // 256 reduces to 0 (progress), 270 to 14 (text) and 267 to 11 (done). 256 + 25 and 0x10000 + 15
  // reduce to the silent codes 25 and 15, and 0x1FF reduces to 255, which has no meaning of its
  // own and gets the generic line.
  EXPECT_FALSE(Format({Progress(12, 256), Output("from 270", 270), Bare(256 + 25), Bare(0x10000 + 15),
                       Bare(0x1FF), Done(0, 267)}));
  EXPECT_EQ(recorder.events, Concat(kNoDrivePrefix, {"progress 12", "from 270", "Format Disk Callback: 255",
                                                     "Format Disk: Unable to Finish"}));
}

TEST_F(FormatCallbackTest, DoneAs267CountsAsSuccess) {
  // The success flag lets FormatDisk go on to the after-check, which finds no drive on Q:.
  EXPECT_EQ(FmtChkMessage([&] { Format({Done(1, 267)}); }), "Drive Not Found: Q:\\");
  EXPECT_EQ(recorder.events, Concat(kNoDrivePrefix, {"Format Disk: Finished OK", "Q:\\ Checking New Drive Format"}));
}

TEST_F(FormatCallbackTest, TheLastDoneReportDecides) {
  // A later done report overwrites the success flag in both directions. Ending on 0 returns False
  // quietly; ending on 1 reaches the after-check and its exception.
  EXPECT_FALSE(Format({Done(1), Done(0)}));
  EXPECT_EQ(FmtChkMessage([&] { Format({Done(0), Done(1)}); }), "Drive Not Found: Q:\\");
}

struct TrimCase {
  const char* output;
  // Empty when the text trims to nothing and no event is raised.
  std::vector<std::string> events;
};

TEST_F(FormatCallbackTest, TextOutputIsTrimmedOfBlanksAndControlCharacters) {
  const std::vector<TrimCase> cases = {
      {"plain", {"plain"}},
      {"  two  words  ", {"two  words"}},
      {"\r\n\tTabbed line\r\n", {"Tabbed line"}},
      {"\x01\x1f x \x7f\x02", {"x \x7f"}},          // DEL is above U+0020 and stays
      {"\xc2\xa0kept\xc2\xa0", {"\xc2\xa0kept\xc2\xa0"}},  // so does a no-break space
      {" \r\n \t ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    recorder.events.clear();
    EXPECT_FALSE(Format({Output(c.output), Done(0)})) << c.output;
    EXPECT_EQ(recorder.events, Concat(kNoDrivePrefix, Concat(c.events, {"Format Disk: Unable to Finish"})))
        << "output: " << c.output;
  }
}

TEST_F(FormatCallbackTest, TextOutputIsDecodedByTheCodePage) {
  // The locale's character set is the OEM and ANSI code page here.
  setenv("LC_ALL", "C.UTF-8", 1);
  // The literal is split before the e because a hex escape takes in as many hex digits as follow,
  // and e is one. The lone 0xFF is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
  EXPECT_FALSE(Format({Output("Gr\xc3\xb6\xc3\x9f" "e: 64 MB"), Output("bad \xff byte"), Done(0)}));
  unsetenv("LC_ALL");
  EXPECT_EQ(recorder.Lines(), Concat(kNoDrivePrefix, {"Gr\xc3\xb6\xc3\x9f" "e: 64 MB", "bad \xef\xbf\xbd byte",
                                                      "Format Disk: Unable to Finish"}));
}

TEST_F(FormatCallbackTest, WithNoOperationRunningACallbackDoesNothing) {
  // Null data: a callback that read it would fault.
  EXPECT_EQ(qevfmtdisk::FormatExCallback(FMIFS_PROGRESS, 0, nullptr), TRUE);
  EXPECT_EQ(qevfmtdisk::ChkdskCallback(FMIFS_OUTPUT, 0, nullptr), TRUE);
  EXPECT_FALSE(Format({Done(0)}));
  // The operation is over: its component no longer hears from the library.
  recorder.events.clear();
  EXPECT_EQ(qevfmtdisk::FormatExCallback(FMIFS_DONE, 0, nullptr), TRUE);
  // Code 1 needs no data and would report its line if the component were still attached, so the
  // empty event list shows that the link is gone.
  EXPECT_EQ(qevfmtdisk::FormatExCallback(1, 0, nullptr), TRUE);
  EXPECT_EQ(qevfmtdisk::ChkdskCallback(FMIFS_DONE, 0, nullptr), TRUE);
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(FormatCallbackTest, AnUnboundEventIsSkipped) {
  component.SetOnProgressEvent(nullptr);
  EXPECT_FALSE(Format({Progress(40), Bare(1), Done(0)}));
  EXPECT_EQ(recorder.events, Concat(kNoDrivePrefix, {"Format Disk: Structure Created OK", "Format Disk: Unable to Finish"}));
  EXPECT_EQ(fake.Answers(), (std::vector<int>{1, 1, 1}));
  component.SetOnInfoEvent(nullptr);
  // With both handlers unset the answers stay 1. They cover the latest run alone, three and not
  // six.
  EXPECT_FALSE(Format({Progress(40), Bare(1), Done(0)}));
  EXPECT_EQ(fake.Answers(), (std::vector<int>{1, 1, 1}));
}

TEST(FormatCallbackLifetime, AComponentDestroyedDuringTheCallHearsNoMore) {
  ztest::DosDevices table;
  FakeLibrary fake;
  ASSERT_TRUE(fake.Loaded());
  auto* component = new qevfmtdisk::TQevFmtChkDsk(nullptr);
  std::vector<std::string> seen;
  // As a window that closes while its handler lets messages through would.
  component->SetOnInfoEvent([&seen, &component](const String& info, bool&) {
    seen.push_back(Utf8(info));
    // The exchange nulls the outer pointer before the delete runs. Nothing may follow the delete
    // in this handler, since its closure can go with the component.
    if (info == u"Format Disk: Structure Created OK") delete std::exchange(component, nullptr);
  });
  fake.Script({Bare(1), Progress(50), Output("late"), Done(1)});
  // The script ends in Done(1), yet the result is False and no after-check exception arises,
  // because that report comes after the component is gone.
  EXPECT_FALSE(component->FormatDisk(u"Q:\\", qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"ZORVANE", false, 0));
  EXPECT_EQ(component, nullptr);
  EXPECT_EQ(seen, Concat(kNoDrivePrefix, {"Format Disk: Structure Created OK"}));
  EXPECT_EQ(fake.Answers(), (std::vector<int>{1, 1, 1, 1}));
}

}  // namespace
}  // namespace diskformat_test
