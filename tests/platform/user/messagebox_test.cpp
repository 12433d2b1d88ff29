// Message boxes: scripted answers in order, every request recorded, the go-on answer once the
// script is used up or without any presenter, and presenters restored when a script ends.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing.h"
#include "platform/user.h"

namespace {

namespace pt = platform::testing;

TEST(MessageBoxes, TheGoOnAnswers) {
  struct Case {
    UINT style;
    int16_t answer;
  };
  const Case cases[] = {
      {MB_OK, IDOK},           {MB_OKCANCEL, IDOK}, {MB_ABORTRETRYIGNORE | MB_TASKMODAL, IDIGNORE},
      {MB_YESNOCANCEL, IDYES}, {MB_YESNO, IDYES},   {MB_RETRYCANCEL | MB_ICONEXCLAMATION, IDCANCEL},
  };
  for (const Case& c : cases) EXPECT_EQ(pt::GoOnAnswer(c.style), c.answer) << c.style;
}

TEST(MessageBoxes, ScriptedAnswersAndRecordedRequests) {
  pt::ScriptedMessageBoxes boxes({IDRETRY, IDABORT});
  EXPECT_EQ(MessageBox(42, "Disk error", "HU/QV", MB_ABORTRETRYIGNORE | MB_TASKMODAL), IDRETRY);
  EXPECT_EQ(MessageBox(0, "Again", "HU/QV", MB_ABORTRETRYIGNORE), IDABORT);
  EXPECT_EQ(MessageBox(0, nullptr, nullptr, MB_YESNO), IDYES);  // script used up: go on
  boxes.Add(IDNO);
  EXPECT_EQ(MessageBox(0, "Save?", "Limner", MB_YESNO), IDNO);
  ASSERT_EQ(boxes.asked().size(), 4u);
  const pt::MessageBoxRequest& first = boxes.asked()[0];
  EXPECT_EQ(first.owner, 42);
  EXPECT_EQ(first.text, "Disk error");
  EXPECT_EQ(first.caption, "HU/QV");
  EXPECT_EQ(first.style, MB_ABORTRETRYIGNORE | MB_TASKMODAL);
  EXPECT_EQ(boxes.asked()[2].text, "");
  EXPECT_EQ(boxes.asked()[3].caption, "Limner");
}

TEST(MessageBoxes, AScriptInsideAScriptRestoresTheOuterOne) {
  pt::ScriptedMessageBoxes outer({IDNO});
  {
    pt::ScriptedMessageBoxes inner({IDCANCEL});
    EXPECT_EQ(MessageBox(0, "inner", "", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(inner.asked().size(), 1u);
  }
  EXPECT_EQ(MessageBox(0, "outer", "", MB_YESNO), IDNO);
  ASSERT_EQ(outer.asked().size(), 1u);
  EXPECT_EQ(outer.asked()[0].text, "outer");
}

TEST(MessageBoxes, WithoutAPresenterTheBoxIsPrintedAndAnswered) {
  pt::SetMessageBoxPresenter({});
  ::testing::internal::CaptureStderr();
  int16_t answer = MessageBox(0, "Out of memory", "HU/QV", MB_ABORTRETRYIGNORE);
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDIGNORE);
  EXPECT_NE(printed.find("HU/QV"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Out of memory"), std::string::npos) << printed;
}

TEST(MessageBoxes, SettingAPresenterAnswersThePreviousOne) {
  int calls = 0;
  EXPECT_FALSE(pt::SetMessageBoxPresenter([&](const pt::MessageBoxRequest&) -> int16_t {
    ++calls;
    return IDNO;
  }));
  EXPECT_EQ(MessageBox(0, "", "", MB_YESNO), IDNO);
  pt::MessageBoxPresenter previous = pt::SetMessageBoxPresenter({});
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous({0, "", "", MB_YESNO}), IDNO);
  EXPECT_EQ(calls, 2);
}

}  // namespace
