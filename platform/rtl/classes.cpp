/*
 * Components form an ownership tree of raw pointers held on both sides: the constructor enters a
 * child in its owner's list and the destructor takes it out, so either may go first.
 */
#include "platform/rtl/classes.h"

#include <algorithm>

namespace rtl {

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
  if (owner_) owner_->Insert(this);
}

TComponent::~TComponent() {
  // Owned components are freed newest first; each one leaves our list as it goes.
  while (!components_.empty()) delete components_.back();
  if (owner_) owner_->Remove(this);
}

void TComponent::Insert(TComponent* child) { components_.push_back(child); }

void TComponent::AbandonComponents() {
  // With its back pointer cleared, a child destroyed later does not call Remove on an owner that
  // is gone.
  for (TComponent* child : components_) child->owner_ = nullptr;
  components_.clear();
}

void TComponent::Remove(TComponent* child) {
  components_.erase(std::remove(components_.begin(), components_.end(), child), components_.end());
}

void TStrings::BeginUpdate() {
  if (updateCount_++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, which keeps the count from going below
  // 0.
  if (updateCount_ > 0 && --updateCount_ == 0) SetUpdateState(false);
}

int TStringList::Add(const String& text) {
  items_.push_back(text);
  return Count() - 1;
}

}  // namespace rtl
