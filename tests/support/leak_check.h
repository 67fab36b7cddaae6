// What a process holds (descriptors, handles, children), counted before and after a test, so
// that a test sees every one it leaves behind.
#pragma once

#include <cstddef>

namespace ztest {

// Open file descriptors of this process, and its children (zombies included).
int OpenFdCount();
int ChildCount();

// Counts what the process holds when Start is called; ExpectNothingLeft fails the test for every
// descriptor or handle more than then, and for any child still there.
class LeakCheck {
 public:
  void Start();
  void ExpectNothingLeft() const;

 private:
  int fds_ = 0;
  size_t handles_ = 0;
};

}  // namespace ztest
