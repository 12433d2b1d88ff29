// The handle table: 16-bit values from 32 up, kinds kept apart, live counts per kind.
#include "platform/handles.h"

#include <gtest/gtest.h>

namespace {

using platform::HandleKind;

TEST(Handles, ValuesAreAbove31AndKindChecked) {
  int object = 0;
  HANDLE h = platform::HandleCreate(HandleKind::Other, &object);
  // Values below 32 are left free for error codes, as LoadLibrary answers them, so one comparison
  // tells a handle from a failure.
  ASSERT_GE(h, 32);
  EXPECT_EQ(platform::HandleObject(HandleKind::Other, h), &object);
  EXPECT_EQ(platform::HandleObject(HandleKind::Window, h), nullptr);
  EXPECT_EQ(platform::HandleKindOf(h), HandleKind::Other);
  // A destroy that names the wrong kind must fail and leave the handle alive, or the correct
  // destroy on the next line would fail too.
  EXPECT_FALSE(platform::HandleDestroy(HandleKind::Window, h));
  EXPECT_TRUE(platform::HandleDestroy(HandleKind::Other, h));
  EXPECT_FALSE(platform::HandleDestroy(HandleKind::Other, h));
  EXPECT_EQ(platform::HandleObject(HandleKind::Other, h), nullptr);
}

TEST(Handles, LiveCountsFollowCreateAndDestroy) {
  // Counts are compared with a starting value, so handles already live in the process do not
  // matter.
  int before = platform::HandleLiveCount(HandleKind::Menu);
  HANDLE a = platform::HandleCreate(HandleKind::Menu, nullptr);
  HANDLE b = platform::HandleCreate(HandleKind::Menu, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(platform::HandleLiveCount(HandleKind::Menu), before + 2);
  platform::HandleDestroy(HandleKind::Menu, a);
  platform::HandleDestroy(HandleKind::Menu, b);
  EXPECT_EQ(platform::HandleLiveCount(HandleKind::Menu), before);
}

TEST(Handles, FreedValuesAreNotReusedAtOnce) {
  HANDLE a = platform::HandleCreate(HandleKind::Other, nullptr);
  platform::HandleDestroy(HandleKind::Other, a);
  // Created straight after the free, when a stale copy of a would otherwise name the new object.
  HANDLE b = platform::HandleCreate(HandleKind::Other, nullptr);
  EXPECT_NE(a, b);
  platform::HandleDestroy(HandleKind::Other, b);
}

}  // namespace
