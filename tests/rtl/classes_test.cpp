#include <gtest/gtest.h>

#include <vector>

#include "platform/rtl/classes.h"

namespace {

struct Tracked : rtl::TComponent {
  Tracked(rtl::TComponent* owner, std::vector<int>& log, int id) : TComponent(owner), log_(log), id_(id) {}
  ~Tracked() override { log_.push_back(id_); }
  std::vector<int>& log_;
  int id_;
};

TEST(Components, OwnerFreesWhatItOwnsOnce) {
  std::vector<int> freed;
  auto* owner = new Tracked(nullptr, freed, 0);
  new Tracked(owner, freed, 1);
  auto* second = new Tracked(owner, freed, 2);
  new Tracked(second, freed, 3);
  auto* early = new Tracked(owner, freed, 4);
  ASSERT_EQ(owner->ComponentCount(), 3);

  delete early;  // leaves its owner's list, so the owner does not free it again
  EXPECT_EQ(owner->ComponentCount(), 2);
  delete owner;
  // Each destructor body runs before its base frees the owned ones, newest first.
  EXPECT_EQ(freed, (std::vector<int>{4, 0, 2, 3, 1}));
}

struct CountingList : rtl::TStringList {
  std::vector<bool> states;
  void SetUpdateState(bool updating) override { states.push_back(updating); }
};

TEST(StringLists, UpdatesNestAndReportOnlyTheOuterPair) {
  CountingList list;
  list.BeginUpdate();
  list.BeginUpdate();
  EXPECT_EQ(list.Add(u"E"), 0);
  EXPECT_EQ(list.Add(u"F"), 1);
  list.EndUpdate();
  EXPECT_EQ(list.states, (std::vector<bool>{true}));
  list.EndUpdate();
  list.EndUpdate();  // an unmatched end changes nothing
  EXPECT_EQ(list.states, (std::vector<bool>{true, false}));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1], u"F");
}

}  // namespace
