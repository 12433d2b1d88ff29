// The intrusive list: linking at the end, unlinking anywhere, clearing, and walking in order.
#include <gtest/gtest.h>

#include <vector>

#include "qv/qvtypes.h"

namespace {

// Walk casts a node pointer straight back to Record, so node must stay the first member; anything
// placed before it would make value read from the wrong address.
struct Record {
  QVLISTNODE node;  // a listed record begins with its node
  int value;
};

std::vector<int> Walk(const QVLIST& list) {
  std::vector<int> values;
  // Both ends are nodes inside the list itself, so the walk stops at the address of tail, and an
  // empty list, whose head.next is &tail, yields no values.
  for (const QVLISTNODE* n = list.head.next; n != &list.tail; n = n->next)
    values.push_back(reinterpret_cast<const Record*>(n)->value);
  return values;
}

TEST(Lists, LinkUnlinkAndWalk) {
  QVLIST list;
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.head.next, &list.tail);
  EXPECT_EQ(list.tail.prev, &list.head);

  Record a{{}, 1}, b{{}, 2}, c{{}, 3};
  a.node.LINKLAST(&list);
  b.node.LINKLAST(&list);
  c.node.LINKLAST(&list);
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(Walk(list), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(b.node.owner, &list);

  b.node.UNLINK();
  EXPECT_EQ(b.node.owner, nullptr);
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(Walk(list), (std::vector<int>{1, 3}));
  b.node.UNLINK();  // not linked: nothing
  EXPECT_EQ(list.count, 2);

  // Linking again puts b at the end, not back in its old place, hence 1, 3, 2.
  b.node.LINKLAST(&list);
  EXPECT_EQ(Walk(list), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(list.head.owner, nullptr);
  EXPECT_EQ(list.tail.owner, nullptr);

  list.CLEAR();
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.head.next, &list.tail);
  EXPECT_EQ(list.tail.prev, &list.head);
  for (const Record* r : {&a, &b, &c}) EXPECT_EQ(r->node.owner, nullptr);
}

TEST(Lists, DestroyingTheListUnlinksItsRecords) {
  Record a{{}, 1}, b{{}, 2};
  {
    // The records outlive this inner block, so their owner fields can still be read after the list
    // is gone.
    QVLIST list;
    a.node.LINKLAST(&list);
    b.node.LINKLAST(&list);
  }
  EXPECT_EQ(a.node.owner, nullptr);
  EXPECT_EQ(b.node.owner, nullptr);
}

}  // namespace
