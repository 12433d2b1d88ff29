// The library's start as the host does it: loading it records its four classes, in order, in its
// extension-module record; InitControlsDLL makes them known to the application, the combo
// dynamically creatable; unloading the library takes them away again.
#include "fixture.h"

namespace dialkit_test {
namespace {

TEST(Library, StartsAsAnExtensionLibrary) {
  GetCurrentTask();
  limner::testing::LeakCheck counts;
  const HINSTANCE library = LoadLibrary("dialkit.dll");
  ASSERT_GE(library, HINSTANCE_ERROR);
  for (const CRuntimeClass* c : AfxApplicationClasses())
    EXPECT_STRNE(c->m_lpszClassName, "CFlipSlider") << "the library's classes are the library's";
  EXPECT_EQ(AfxFindRuntimeClass("CNumberCombo"), nullptr) << "not known before InitControlsDLL";
  CDynLinkLibrary* record = InitControlsDLL();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(InitControlsDLL(), record) << "once";
  EXPECT_EQ(record->m_hModule, library);
  const std::vector<const CRuntimeClass*> expected = {RUNTIME_CLASS(CFlipSlider), RUNTIME_CLASS(CParsedEdit),
                                                      RUNTIME_CLASS(CNumberParsedEdit),
                                                      RUNTIME_CLASS(CNumberCombo)};
  EXPECT_EQ(record->m_classList, expected);
  struct Case {
    const char* name;
    const CRuntimeClass* base;
    bool creatable;
  };
  const Case cases[] = {{"CFlipSlider", RUNTIME_CLASS(CWnd), false},
                        {"CParsedEdit", RUNTIME_CLASS(CEdit), false},
                        {"CNumberParsedEdit", RUNTIME_CLASS(CParsedEdit), false},
                        {"CNumberCombo", RUNTIME_CLASS(CNumberParsedEdit), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CRuntimeClass* found = AfxFindRuntimeClass(c.name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->m_pBaseClass, c.base);
    EXPECT_EQ(found->m_wSchema, 0xFFFF);
    CObject* made = found->CreateObject();
    EXPECT_EQ(made != nullptr, c.creatable);
    if (made) {
      EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CEdit)));
      EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CNumberParsedEdit)));
      delete made;
    }
  }
  FreeLibrary(library);
  EXPECT_TRUE(AfxDynLinkLibraries().empty());
  EXPECT_EQ(AfxFindRuntimeClass("CNumberCombo"), nullptr);
}

}  // namespace
}  // namespace dialkit_test
