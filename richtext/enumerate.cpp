// Enumerating a story: one walk over the markup from the first item to the end item that hands
// each run to the text callback with its effective attribute (a tab as a one-byte TAB text), each
// paragraph mark to the paragraph callback, breaks and non-breaking spaces to theirs, and each
// embedded object to the object layer's walk. A callback that answers 0 ends the walk.
#include "rtx.h"
#include "rtx_private.h"

void RTXSTORY::Enumerate(const RTXENUMSTORYREC* rec) const {
  if (!rec) return;
  void* user = rec->user;
  uint16_t style = 0, attrIndex = 0xFFFF;
  RTXTEXTATTR eff = Effective(style, attrIndex);
  uint32_t pos = 0;
  for (uint16_t i = 0; i < items.count(); ++i) {
    const RTXMARKUPITEM it = items.at<RTXMARKUPITEM>(i);
    int16_t goOn = 1;
    switch (it.kind) {
      case RTXM_RUN:
        if (rec->text && pos + it.value <= text.length())
          goOn = rec->text(reinterpret_cast<const char*>(text.data() + pos), it.value, &eff, user);
        break;
      case RTXM_ATTR:
        attrIndex = it.value;
        eff = Effective(style, attrIndex);
        break;
      case RTXM_PARA:
        style = it.value;
        attrIndex = 0xFFFF;
        eff = Effective(style, attrIndex);
        if (rec->paragraph) goOn = rec->paragraph(style, Style(style), user);
        break;
      case RTXM_LINE:
        if (rec->lineBreak) goOn = rec->lineBreak(user);
        break;
      case RTXM_PAGE:
        if (rec->pageBreak) goOn = rec->pageBreak(user);
        break;
      case RTXM_NBSP:
        if (rec->nbsp) goOn = rec->nbsp(user);
        break;
      case RTXM_TAB:
        if (rec->text) goOn = rec->text("\t", 1, &eff, user);
        break;
      case RTXM_OBJECT:
        if (rtx::Objects()) goOn = int16_t(rtx::Objects()->Enumerate(it.value, rec) != 0);
        break;
      default:
        break;
    }
    if (it.kind == RTXM_END || !goOn) return;
    pos += it.kind == RTXM_RUN ? it.value : it.kind == RTXM_ATTR ? 0 : 1;
  }
}

int16_t RtxEnumStory(RTXSTORY* s, const RTXENUMSTORYREC* rec) {
  s->Enumerate(rec);
  return 0;
}
