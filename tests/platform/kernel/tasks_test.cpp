// Tasks: the current task, scopes that switch to a new or an existing task and back, ending
// tasks, and TerminateApp, which ends another task and returns, or runs the hook and ends the
// process for the current one.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/handles.h"
#include "platform/kernel.h"
#include "platform/testing.h"

namespace {

namespace pt = platform::testing;

TEST(Tasks, TheProcessStartsInATask) {
  HTASK task = GetCurrentTask();
  EXPECT_GE(task, 32);
  EXPECT_TRUE(IsTask(task));
  EXPECT_EQ(GetCurrentTask(), task);
  EXPECT_EQ(platform::HandleKindOf(task), platform::HandleKind::Task);
  EXPECT_FALSE(IsTask(0));
  Yield();
  EXPECT_EQ(GetCurrentTask(), task);
}

TEST(Tasks, ScopesSwitchAndSwitchBack) {
  HTASK first = GetCurrentTask();
  HTASK made;
  {
    pt::TaskScope scope;
    made = scope.task();
    EXPECT_NE(made, first);
    EXPECT_EQ(GetCurrentTask(), made);
    {
      pt::TaskScope back(first);
      EXPECT_EQ(GetCurrentTask(), first);
    }
    EXPECT_EQ(GetCurrentTask(), made);
    EXPECT_TRUE(IsTask(first)) << "a scope over an existing task does not end it";
  }
  EXPECT_EQ(GetCurrentTask(), first);
  EXPECT_FALSE(IsTask(made)) << "a scope's own task ends with it";
}

TEST(Tasks, NewEndAndSetCurrent) {
  HTASK first = GetCurrentTask();
  HTASK other = pt::NewTask();
  EXPECT_TRUE(IsTask(other));
  EXPECT_EQ(GetCurrentTask(), first);
  pt::SetCurrentTask(other);
  EXPECT_EQ(GetCurrentTask(), other);
  pt::SetCurrentTask(first);
  pt::EndTask(other);
  EXPECT_FALSE(IsTask(other));
  pt::EndTask(other);  // twice does nothing
}

TEST(Tasks, TerminateAppOfAnotherTaskEndsItAndReturns) {
  HTASK other = pt::NewTask();
  bool hook_ran = false;
  pt::SetTerminateHook([&](HTASK, WORD) { hook_ran = true; });
  TerminateApp(other, NO_UAE_BOX);
  EXPECT_FALSE(IsTask(other));
  EXPECT_FALSE(hook_ran);
  pt::SetTerminateHook(nullptr);
}

TEST(TasksDeathTest, TerminateAppOfTheCurrentTaskRunsTheHookAndEndsTheProcess) {
  EXPECT_EXIT(
      {
        HTASK current = GetCurrentTask();
        pt::SetTerminateHook([current](HTASK task, WORD flags) {
          std::fprintf(stderr, "hook: %s flags %u\n", task == current ? "current task" : "other task",
                       unsigned(flags));
        });
        TerminateApp(0, NO_UAE_BOX);  // 0: the current task
        std::fprintf(stderr, "returned\n");
      },
      ::testing::ExitedWithCode(3), "hook: current task flags 1\n$");
}

}  // namespace
