// The status by the bar, on a clock the test moves: what a person reads of a phase at each moment.
#include <gtest/gtest.h>

#include "app/phase_meter.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"

namespace {

using namespace std::chrono_literals;
using Clock = TPhaseMeter::Clock;
constexpr uint64_t kMiB = 1ull << 20;

std::string Utf8(const String& text) { return rtl::ToUtf8(text); }

TEST(PhaseMeter, BytesGivePercentMegabytesSpeedAndTimeLeft) {
  TPhaseMeter meter;
  const Clock::time_point t0{};
  EXPECT_EQ(meter.Status(t0), u"") << "no phase, no status";
  EXPECT_EQ(meter.Percent(), -1);
  meter.Begin(u"Copying the image's files", 1000 * kMiB, t0);
  EXPECT_EQ(Utf8(meter.Status(t0)), "Copying the image's files · 0 % · 0 of 1000 MB");
  // A stick's cache takes the first bytes fast; the speed is what the last seconds moved.
  meter.NoteDone(300 * kMiB);
  EXPECT_EQ(Utf8(meter.Status(t0 + 1s)), "Copying the image's files · 30 % · 300 of 1000 MB")
      << "no guess before the phase has run a while";
  for (int s = 2; s <= 12; ++s) {
    meter.NoteDone((300 + 20 * (s - 1)) * kMiB);  // then 20 MB a second
    meter.Status(t0 + std::chrono::seconds(s));
  }
  EXPECT_EQ(meter.Percent(), 52);
  EXPECT_EQ(Utf8(meter.Status(t0 + 12s)), "Copying the image's files · 52 % · 520 of 1000 MB · 20.0 MB/s · 24 s left");
  meter.NoteDone(2000 * kMiB);  // a count past the total stays at the end
  EXPECT_EQ(meter.Percent(), 100);
  meter.End();
  EXPECT_FALSE(meter.Active());
  EXPECT_EQ(meter.Status(t0 + 13s), u"");
}

TEST(PhaseMeter, APercentAloneGivesTheTimeItSuggests) {
  TPhaseMeter meter;
  const Clock::time_point t0{};
  meter.Begin(u"Formatting USB Drive E:", 0, t0);
  EXPECT_EQ(Utf8(meter.Status(t0)), "Formatting USB Drive E:") << "nothing known but the name";
  meter.NotePercent(25);
  EXPECT_EQ(Utf8(meter.Status(t0 + 30s)), "Formatting USB Drive E: · 25 % · 1 min 30 s left");
  meter.NotePercent(100);
  EXPECT_EQ(Utf8(meter.Status(t0 + 120s)), "Formatting USB Drive E: · 100 %");
}

TEST(PhaseMeter, DurationsInTheUnitsPeopleRead) {
  const struct {
    int seconds;
    const char* text;
  } cases[] = {{0, "1 s"}, {59, "59 s"}, {60, "1 min 0 s"}, {200, "3 min 20 s"}, {3900, "1 h 5 min"}};
  for (const auto& c : cases) EXPECT_EQ(Utf8(TPhaseMeter::Duration(std::chrono::seconds(c.seconds))), c.text);
}

TEST(Texts, ValuesGoWhereTheTextNamesThem) {
  EXPECT_EQ(rtl::WithArgs(u"%2 of %1, %2 again; 50 % and %9 stay", {u"a", u"b"}), u"b of a, b again; 50 % and %9 stay");
  // Sizes as people read them: MB below a GB, GB with one decimal from there.
  EXPECT_EQ(rtl::SizeText(629145600), u"600 MB");
  EXPECT_EQ(rtl::SizeText(2018738176), u"1.9 GB");
  EXPECT_EQ(rtl::SizeText(30758394880ull), u"28.6 GB");
}

}  // namespace
