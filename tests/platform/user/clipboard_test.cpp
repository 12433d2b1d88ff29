// The in-process clipboard: one opener at a time, data owned (and freed) by the clipboard, shared
// by every task, and named formats numbered from 0xC000 without regard to letter case.
#include <gtest/gtest.h>

#include <cstring>

#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/user.h"

namespace {

class ClipboardTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();  // the process's first task is made on first use: not a leak of the test
    counts_.Take();
  }
};

HGLOBAL Text(const char* text) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(std::strlen(text) + 1));
  std::strcpy(static_cast<char*>(GlobalLock(block)), text);
  GlobalUnlock(block);
  return block;
}

TEST_F(ClipboardTest, OpenSetGetEmpty) {
  EXPECT_EQ(SetClipboardData(CF_TEXT, 0), 0);  // not open
  EXPECT_EQ(EmptyClipboard(), FALSE);
  EXPECT_EQ(CloseClipboard(), FALSE);
  ASSERT_EQ(OpenClipboard(0), TRUE);
  EXPECT_EQ(OpenClipboard(0), FALSE);  // one opener at a time
  EXPECT_EQ(EmptyClipboard(), TRUE);
  HGLOBAL first = Text("first"), second = Text("second");
  EXPECT_EQ(SetClipboardData(CF_TEXT, first), first);
  EXPECT_EQ(SetClipboardData(CF_TEXT, second), second);  // replaces, freeing the first
  EXPECT_EQ(GlobalSize(first), 0u);
  EXPECT_EQ(SetClipboardData(CF_DIB, 0), 0);  // offered without data
  EXPECT_EQ(CloseClipboard(), TRUE);

  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
  EXPECT_EQ(GetClipboardData(CF_TEXT), 0);  // not open
  {
    platform::testing::TaskScope other;  // another task sees the same clipboard
    ASSERT_EQ(OpenClipboard(0), TRUE);
    HANDLE got = GetClipboardData(CF_TEXT);
    ASSERT_EQ(got, second);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(got)), "second");
    GlobalUnlock(got);
    EXPECT_EQ(GetClipboardData(CF_BITMAP), 0);
    EXPECT_EQ(EmptyClipboard(), TRUE);  // frees the data
    EXPECT_EQ(CloseClipboard(), TRUE);
  }
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
}

TEST_F(ClipboardTest, RegisteredFormats) {
  UINT story = RegisterClipboardFormat("RTX_STORY");
  UINT data = RegisterClipboardFormat("DataObject");
  EXPECT_GE(story, 0xC000);
  EXPECT_NE(story, data);
  EXPECT_EQ(RegisterClipboardFormat("rtx_story"), story);
  EXPECT_EQ(RegisterClipboardFormat("DATAOBJECT"), data);
  EXPECT_EQ(RegisterClipboardFormat(""), 0);
  EXPECT_EQ(RegisterClipboardFormat(nullptr), 0);
  {
    platform::testing::TaskScope other;
    EXPECT_EQ(RegisterClipboardFormat("RTX_STORY"), story);
  }
}

}  // namespace
