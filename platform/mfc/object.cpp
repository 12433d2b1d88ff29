// Run-time classes, command targets with their message maps, and the application object.
#include <algorithm>
#include <vector>

#include "platform/mfc.h"

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return true;
  return false;
}

const CRuntimeClass CObject::classCObject = {"CObject", nullptr};
CObject::~CObject() {}
const CRuntimeClass* CObject::GetRuntimeClass() const { return &CObject::classCObject; }
bool CObject::IsKindOf(const CRuntimeClass* runtimeClass) const {
  return runtimeClass && GetRuntimeClass()->IsDerivedFrom(runtimeClass);
}

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

namespace {
const AFX_MSGMAP_ENTRY kNoEntries[] = {{0, 0, 0, 0, AfxSig_end, nullptr, nullptr}};
}  // namespace

const AFX_MSGMAP CCmdTarget::messageMap = {nullptr, kNoEntries};
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return &CCmdTarget::messageMap; }

bool CCmdTarget::OnCmdMsg(UINT id, UINT code) {
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pBaseMap) {
    for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry && entry->nSig != AfxSig_end; ++entry) {
      if (entry->nMessage != WM_COMMAND || entry->nCode != code || id < entry->nID || id > entry->nLastID)
        continue;
      if (entry->nSig == AfxSig_vw) {
        if (entry->pfnW) (this->*entry->pfnW)(id);
      } else {
        if (entry->pfn) (this->*entry->pfn)();
      }
      return true;
    }
  }
  return false;
}

// ---- the application object ----

namespace {
std::vector<CWinApp*>& Applications() {
  static auto* list = new std::vector<CWinApp*>;
  return *list;
}
}  // namespace

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName) { Applications().push_back(this); }
CWinApp::~CWinApp() {
  auto& list = Applications();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

CWinApp* AfxGetApp() { return Applications().empty() ? nullptr : Applications().front(); }
