// Message boxes through a replaceable presenter. Without one, the box is printed to standard
// error and answered with the choice that lets the program go on; nothing waits for a person.
#include <cstdio>

#include "platform/testing.h"
#include "platform/user.h"

namespace {
platform::testing::MessageBoxPresenter& presenter() {
  static auto* p = new platform::testing::MessageBoxPresenter;
  return *p;
}
}  // namespace

namespace platform::testing {

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter next) {
  MessageBoxPresenter previous = std::move(presenter());
  presenter() = std::move(next);
  return previous;
}

int16_t GoOnAnswer(UINT style) {
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return IDOK;
    case MB_ABORTRETRYIGNORE: return IDIGNORE;
    case MB_YESNOCANCEL: return IDYES;
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDCANCEL;
    default: return IDOK;
  }
}

ScriptedMessageBoxes::ScriptedMessageBoxes(std::vector<int16_t> answers) : answers_(std::move(answers)) {
  previous_ = SetMessageBoxPresenter([this](const MessageBoxRequest& request) -> int16_t {
    asked_.push_back(request);
    if (next_ < answers_.size()) return answers_[next_++];
    return GoOnAnswer(request.style);
  });
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() { SetMessageBoxPresenter(std::move(previous_)); }

}  // namespace platform::testing

int16_t MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  platform::testing::MessageBoxRequest request{owner, text ? text : "", caption ? caption : "", style};
  if (presenter()) return presenter()(request);
  int16_t answer = platform::testing::GoOnAnswer(style);
  std::fprintf(stderr, "[%s] %s (answered %d)\n", request.caption.c_str(), request.text.c_str(), answer);
  return answer;
}
