// The intrusive doubly linked list: records begin with their node and are linked between a head
// and a tail sentinel; the list counts its nodes.
#include "qv/qvtypes.h"

QVLIST::QVLIST() : count(0) {
  head.next = &tail;
  tail.prev = &head;
}

QVLIST::~QVLIST() { CLEAR(); }

void QVLIST::CLEAR() {
  while (count > 0 && tail.prev != &head) tail.prev->UNLINK();
}

void QVLISTNODE::LINKLAST(QVLIST* list) {
  if (!list) return;
  owner = list;
  prev = list->tail.prev;
  next = &list->tail;
  prev->next = this;
  list->tail.prev = this;
  ++list->count;
}

void QVLISTNODE::UNLINK() {
  if (!owner) return;
  prev->next = next;
  next->prev = prev;
  --owner->count;
  owner = nullptr;  // next and prev stay, so a walk that unlinks as it goes can still step on
}
