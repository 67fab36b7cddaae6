// Base classes of the run-time library: objects, owned components, string lists, events.
#pragma once

#include <functional>
#include <vector>

#include "platform/core/ustring.h"

namespace rtl {

class TObject {
 public:
  virtual ~TObject() = default;
};

// An event: a handler bound to a target object; an unbound event is empty and is skipped.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component frees the components it owns when it is destroyed; one that is destroyed
// first leaves its owner's list.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
  const String& Name() const { return name_; }
  void SetName(const String& name) { name_ = name; }

 protected:
  // Lets go of every owned component without freeing it: each is left ownerless, for a process
  // that is ending to reclaim. For an owner that can no longer free them safely.
  void AbandonComponents();

 private:
  void Insert(TComponent* child);
  void Remove(TComponent* child);

  TComponent* owner_;
  std::vector<TComponent*> components_;
  String name_;
};

// An ordered list of strings; subclasses decide where the strings live.
class TStrings : public TObject {
 public:
  virtual int Count() const = 0;
  virtual String Get(int index) const = 0;
  virtual int Add(const String& text) = 0;
  virtual void Clear() = 0;

  // Suspends redrawing of a list shown on screen until the matching EndUpdate; they nest.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  String operator[](int index) const { return Get(index); }

 protected:
  virtual void SetUpdateState(bool updating) { (void)updating; }

 private:
  int updateCount_ = 0;
};

class TStringList : public TStrings {
 public:
  int Count() const override { return static_cast<int>(items_.size()); }
  String Get(int index) const override { return items_.at(static_cast<size_t>(index)); }
  int Add(const String& text) override;
  void Clear() override { items_.clear(); }

 private:
  std::vector<String> items_;
};

}  // namespace rtl
