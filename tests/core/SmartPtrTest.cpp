// SPDX-License-Identifier: LGPL-2.1-or-later
#include "AllocationFailure.h"

#include <Orvex/smart_ptr.h>

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts live instances so tests can see exactly when an object is destroyed.
struct Tracked {
  // A plain int, so objects may be created and destroyed on only one thread at a time; the thread
  // test below just copies holders.
  static inline int alive = 0;
  Tracked() { ++alive; }
  // Virtual, so that deletion through a Tracked pointer also runs the derived destructor.
  virtual ~Tracked() { --alive; }
};
struct TrackedDerived : Tracked {
  static inline int derivedAlive = 0;
  TrackedDerived() { ++derivedAlive; }
  ~TrackedDerived() override { --derivedAlive; }
};

TEST(SmartPtr, NullPointerOwnsACounter) {
  smart_ptr<Tracked> a;
  EXPECT_TRUE(a.isNull());
  // Even a null holder counts itself, and its copies share that counter.
  EXPECT_EQ(a.refcount(), 1);
  {
    smart_ptr<Tracked> b(a);
    EXPECT_EQ(a.refcount(), 2);
    EXPECT_EQ(b.get(), nullptr);
  }
  EXPECT_EQ(a.refcount(), 1);
}

TEST(SmartPtr, SelfAssignmentKeepsObjectAndCount) {
  smart_ptr<Tracked> a(new Tracked);
  smart_ptr<Tracked> copy(a);
  const auto& same = a;  // through a reference, as self-assignment happens in real code
  a = same;
  EXPECT_EQ(a.refcount(), 2);
  a = copy;
  // Here two different holders share one object; assigning between them leaves the count as it
  // was.
  EXPECT_EQ(a.refcount(), 2);
  EXPECT_EQ(Tracked::alive, 1);
  EXPECT_FALSE(a.isNull());
}

TEST(SmartPtr, AssignmentDestroysPreviousObjectAtOnce) {
  smart_ptr<Tracked> a(new Tracked);
  smart_ptr<Tracked> b(new Tracked);
  ASSERT_EQ(Tracked::alive, 2);
  Tracked* bObject = b.get();
  a = b;
  // The first object goes during the assignment, not at the end of the scope.
  EXPECT_EQ(Tracked::alive, 1);
  EXPECT_EQ(b.refcount(), 2);
  EXPECT_EQ(a.get(), bObject);
}

TEST(SmartPtr, BaseHolderDestroysDerivedCompletely) {
  {
    smart_ptr<Tracked> base(new TrackedDerived);
    smart_ptr<TrackedDerived> derived(new TrackedDerived);
    smart_ptr<Tracked> shared(derived);
    // The converted holder shares the counter of its source instead of starting one of its own.
    EXPECT_EQ(derived.refcount(), 2);
    EXPECT_EQ(TrackedDerived::derivedAlive, 2);
  }
  EXPECT_EQ(TrackedDerived::derivedAlive, 0);
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(SmartPtr, CopiesOnManyThreadsDestroyOnce) {
  smart_ptr<Tracked> root(new Tracked);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread owns a copy of root for its whole run, so the count cannot reach zero while the
    // loops add and drop references.
    threads.emplace_back([holder = root] {
      for (int i = 0; i < 10000; ++i) {
        smart_ptr<Tracked> copy(holder);
        smart_ptr<Tracked> other;
        other = copy;
      }
    });
  }
  for (auto& t : threads) t.join();
  // A lost update among the 8 times 10000 rounds would show up as a count other than 1.
  EXPECT_EQ(root.refcount(), 1);
  EXPECT_EQ(Tracked::alive, 1);
  root = smart_ptr<Tracked>();
  EXPECT_EQ(Tracked::alive, 0);
}

struct Labelled : Tracked {
  Labelled(std::string label, int value) : text(std::move(label)), number(value) {}
  std::string text;
  int number;
};

TEST(SmartPtr, ObjectIsDestroyedWhenItsCounterCannotBeAllocated) {
  auto* object = new Tracked;
  ASSERT_EQ(Tracked::alive, 1);
  // The object exists already, so the next allocation, the one made to fail, is the counter's.
  test_alloc::allocationsBeforeFailure = 0;
  EXPECT_THROW(smart_ptr<Tracked>{object}, std::bad_alloc);
  EXPECT_EQ(test_alloc::allocationsBeforeFailure, -1);  // the failure was used up
  // The constructor destroyed the object it was given, although no holder came into being.
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(SmartPtr, MakeSmartLeaksNothingWhateverAllocationFails) {
  for (int passing : {0, 1}) {  // the object's allocation, then the counter's
    SCOPED_TRACE(passing);
    test_alloc::allocationsBeforeFailure = passing;
    // The one-character label fits in the string's internal buffer and allocates nothing, which
    // would otherwise shift the order counted here.
    EXPECT_THROW(make_smart<Labelled>("x", 1), std::bad_alloc);
    EXPECT_EQ(test_alloc::allocationsBeforeFailure, -1);
    EXPECT_EQ(Tracked::alive, 0);
  }
  // Forty characters exceed that buffer, so this time the label has heap memory of its own.
  smart_ptr<Tracked> made = make_smart<Labelled>(std::string(40, 'a'), 7);  // converts to a base holder
  EXPECT_EQ(static_cast<Labelled&>(*made).text, std::string(40, 'a'));
  EXPECT_EQ(static_cast<Labelled&>(*made).number, 7);
  EXPECT_EQ(made.refcount(), 1);
  made = smart_ptr<Tracked>();
  EXPECT_EQ(Tracked::alive, 0);
}

}  // namespace
