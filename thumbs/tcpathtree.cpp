// The path dictionary: a tree of upper-case path components per drive letter, siblings in
// ascending order, file nodes holding the animation id. Nodes are 24 bytes (16-byte name, next
// sibling, first child or value) in 1 KB blocks; a handle is block x 1024 + offset, block 0
// starting at 4 so that no handle is 0. Freed nodes are kept on a list and used again first.
#include <cctype>
#include <cstring>
#include <vector>

#include "lptc_private.h"
#include "platform/kernel.h"
#include "platform/smartheap.h"
#include "thumbs/tcarray.h"

namespace {

using lptc::GetLong;
using lptc::PutLong;

constexpr size_t kNameBytes = 16;
constexpr uint32_t kNext = 16;
constexpr uint32_t kLink = 20;

// One component of a path: a directory's with its leading backslash, a file's without.
struct Component {
  char name[kNameBytes] = {};
  bool file = false;
};

// Splits "C:\DIR\FILE" into the drive index and its components, upper case. False for a path that
// does not start with a letter, a colon and a backslash, an empty component, or a name over 15
// characters.
bool SplitPath(const char* path, int* drive, std::vector<Component>* parts) {
  if (!path || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\')
    return false;
  *drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
  const char* p = path + 2;
  while (*p) {
    // p is at a backslash.
    const char* end = std::strchr(p + 1, '\\');
    const bool file = end == nullptr;
    if (file) end = p + std::strlen(p);
    const char* from = file ? p + 1 : p;
    const size_t length = size_t(end - from);
    if (length == 0 || length > kNameBytes - 1 || (!file && length == 1)) return false;
    Component part;
    part.file = file;
    for (size_t i = 0; i < length; ++i) part.name[i] = char(std::toupper(static_cast<unsigned char>(from[i])));
    parts->push_back(part);
    p = end;
  }
  return !parts->empty() && parts->back().file;
}

// Compares a component with a node's name the way the walk does: < 0 when the component sorts
// before the node (a component also sorts before every longer name that begins with it), 0 on a
// match, > 0 after.
int CompareName(const char* component, const uint8_t* node) {
  for (size_t i = 0; i < kNameBytes; ++i) {
    const uint8_t a = uint8_t(component[i]), b = node[i];
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
  return 0;
}

bool IsDirectory(const uint8_t* node) { return node[0] == '\\'; }

}  // namespace

uint8_t* TCPATHTREE::Node(uint32_t handle) const {
  const uint32_t block = handle / kBlockBytes, offset = handle % kBlockBytes;
  if (handle == 0 || block >= blocks_ || offset + kNodeBytes > kBlockBytes || (block == 0 && offset < 4)) return nullptr;
  return table_[block] + offset;
}

uint32_t TCPATHTREE::NewNode() {
  if (free_) {
    const uint32_t handle = free_;
    free_ = GetLong(Node(handle) + kNext);
    std::memset(Node(handle), 0, kNodeBytes);
    return handle;
  }
  if (blocks_ == 0 || offset_ + kNodeBytes > kBlockBytes) {
    if (blocks_ >= 0xFFFFu * 0x40u) return 0;  // handles must stay within 32 bits
    if (blocks_ == tableCapacity_) {
      if (tableCapacity_ > 0xFFFF - 16) return 0;
      auto** table = static_cast<uint8_t**>(
          table_ ? MemReAllocPtr(table_, (tableCapacity_ + 16u) * sizeof(uint8_t*), 0)
                 : MemAllocPtr(16 * sizeof(uint8_t*), 0));
      if (!table) return 0;
      table_ = table;
      tableCapacity_ = uint16_t(tableCapacity_ + 16);
    }
    auto* block = static_cast<uint8_t*>(MemAllocPtr(kBlockBytes, MEM_ZEROINIT));
    if (!block) return 0;
    table_[blocks_++] = block;
    offset_ = blocks_ == 1 ? 4 : 0;
  }
  const uint32_t handle = (blocks_ - 1) * kBlockBytes + offset_;
  offset_ += kNodeBytes;
  std::memset(Node(handle), 0, kNodeBytes);
  return handle;
}

void TCPATHTREE::FreeNode(uint32_t handle) {
  uint8_t* node = Node(handle);
  std::memset(node, 0, kNodeBytes);
  PutLong(node + kNext, free_);
  free_ = handle;
}

uint32_t TCPATHTREE::Find(const char* path) {
  int drive;
  std::vector<Component> parts;
  if (!SplitPath(path, &drive, &parts)) return 0;
  uint32_t current = roots_[drive];
  for (const Component& part : parts) {
    for (;;) {
      const uint8_t* node = Node(current);
      if (!node) return 0;
      const int order = CompareName(part.name, node);
      if (order < 0) return 0;
      if (order == 0 && IsDirectory(node) == !part.file) break;
      current = GetLong(node + kNext);
    }
    const uint8_t* node = Node(current);
    if (part.file) return GetLong(node + kLink);
    current = GetLong(node + kLink);
  }
  return 0;
}

uint32_t TCPATHTREE::Add(const char* path, uint32_t value) {
  int drive;
  std::vector<Component> parts;
  if (!SplitPath(path, &drive, &parts)) return 0;
  // The link that holds the current chain's first node: a root, or a directory's child field.
  uint32_t* rootLink = &roots_[drive];
  uint32_t parent = 0;  // 0: the chain hangs off the root
  // The first node made and where it was linked, so that a failure takes the new branch out.
  uint32_t firstMade = 0, firstPrevious = 0, firstParent = 0;
  std::vector<uint32_t> made_;
  for (size_t k = 0; k < parts.size(); ++k) {
    const Component& part = parts[k];
    uint32_t previous = 0;
    uint32_t current = parent ? GetLong(Node(parent) + kLink) : *rootLink;
    bool found = false;
    while (const uint8_t* node = Node(current)) {
      const int order = CompareName(part.name, node);
      if (order < 0) break;
      if (order == 0 && IsDirectory(node) == !part.file) {
        found = true;
        break;
      }
      previous = current;
      current = GetLong(node + kNext);
    }
    if (found) {
      if (part.file) return 0;  // present already
      parent = current;
      continue;
    }
    const uint32_t made = NewNode();
    if (!made) {
      if (firstMade) {
        const uint32_t next = GetLong(Node(firstMade) + kNext);
        if (firstPrevious)
          PutLong(Node(firstPrevious) + kNext, next);
        else if (firstParent)
          PutLong(Node(firstParent) + kLink, next);
        else
          *rootLink = next;
        for (uint32_t handle : made_) FreeNode(handle);
      }
      return 0;
    }
    if (!firstMade) {
      firstMade = made;
      firstPrevious = previous;
      firstParent = parent;
    }
    made_.push_back(made);
    uint8_t* node = Node(made);
    std::memcpy(node, part.name, kNameBytes);
    PutLong(node + kNext, current);
    if (part.file) PutLong(node + kLink, value);
    if (previous)
      PutLong(Node(previous) + kNext, made);
    else if (parent)
      PutLong(Node(parent) + kLink, made);
    else
      *rootLink = made;
    if (part.file) return made;
    parent = made;
  }
  return 0;
}

void TCPATHTREE::Remove(const char* path) {
  int drive;
  std::vector<Component> parts;
  if (!SplitPath(path, &drive, &parts)) return;
  // The walk down: at each level the node found and the node before it in its chain.
  struct Step {
    uint32_t node, previous, parent;
  };
  std::vector<Step> steps;
  uint32_t parent = 0;
  for (const Component& part : parts) {
    uint32_t previous = 0;
    uint32_t current = parent ? GetLong(Node(parent) + kLink) : roots_[drive];
    for (;;) {
      const uint8_t* node = Node(current);
      if (!node) return;
      const int order = CompareName(part.name, node);
      if (order < 0) return;
      if (order == 0 && IsDirectory(node) == !part.file) break;
      previous = current;
      current = GetLong(node + kNext);
    }
    steps.push_back({current, previous, parent});
    parent = current;
  }
  // Unlink the file node, then every directory left empty, from the bottom up.
  for (size_t k = steps.size(); k-- > 0;) {
    const Step& step = steps[k];
    if (k + 1 < steps.size() && GetLong(Node(step.node) + kLink) != 0) break;
    const uint32_t next = GetLong(Node(step.node) + kNext);
    if (step.previous)
      PutLong(Node(step.previous) + kNext, next);
    else if (step.parent)
      PutLong(Node(step.parent) + kLink, next);
    else
      roots_[drive] = next;
    FreeNode(step.node);
  }
}

void TCPATHTREE::Destroy() {
  for (uint32_t b = 0; b < blocks_; ++b) MemFreePtr(table_[b]);
  MemFreePtr(table_);
  table_ = nullptr;
  blocks_ = 0;
  tableCapacity_ = 0;
  offset_ = 0;
  free_ = 0;
  std::memset(roots_, 0, sizeof roots_);
}

// ---- serialised form ----

int16_t TCPATHTREE::WriteSubtree(HFILE file, uint32_t handle) {
  // Depth first without recursion: a node, its children's subtree, then its next sibling's.
  std::vector<uint32_t> pending{handle};
  while (!pending.empty()) {
    const uint32_t current = pending.back();
    pending.pop_back();
    const uint8_t* node = Node(current);
    if (!node) return -1;
    if (_lwrite(file, node, kNodeBytes) != kNodeBytes) return -1;
    const uint32_t next = GetLong(node + kNext);
    if (next) pending.push_back(next);
    if (IsDirectory(node) && GetLong(node + kLink)) pending.push_back(GetLong(node + kLink));
  }
  return 0;
}

int16_t TCPATHTREE::Write(HFILE file) {
  uint8_t roots[26 * 4];
  for (int d = 0; d < 26; ++d) PutLong(roots + 4 * d, roots_[d]);
  if (_lwrite(file, roots, sizeof roots) != sizeof roots) return -1;
  for (int d = 0; d < 26; ++d)
    if (roots_[d] && WriteSubtree(file, roots_[d]) != 0) return -1;
  return 0;
}

int16_t TCPATHTREE::Read(HFILE file) {
  Destroy();
  uint8_t roots[26 * 4];
  if (_lread(file, roots, sizeof roots) != sizeof roots) return -1;
  for (int d = 0; d < 26; ++d) {
    if (GetLong(roots + 4 * d) == 0) continue;
    // Where the next node read is linked: a root, or the next or child field of a node.
    enum class Into { Root, Next, Child };
    Into into = Into::Root;
    uint32_t owner = 0;
    std::vector<uint32_t> waiting;  // directories whose stored next sibling is still to come
    for (;;) {
      uint8_t bytes[kNodeBytes];
      if (_lread(file, bytes, kNodeBytes) != kNodeBytes || std::memchr(bytes, 0, kNameBytes) == nullptr ||
          bytes[0] == 0) {
        Destroy();
        return -1;
      }
      const uint32_t made = NewNode();
      if (!made) {
        Destroy();
        return -1;
      }
      uint8_t* node = Node(made);
      std::memcpy(node, bytes, kNameBytes);
      const bool directory = IsDirectory(bytes);
      if (!directory) std::memcpy(node + kLink, bytes + kLink, 4);
      if (into == Into::Root)
        roots_[d] = made;
      else
        PutLong(Node(owner) + (into == Into::Next ? kNext : kLink), made);
      const bool hasNext = GetLong(bytes + kNext) != 0;
      if (directory && GetLong(bytes + kLink) != 0) {
        if (hasNext) waiting.push_back(made);
        into = Into::Child;
        owner = made;
        continue;
      }
      if (hasNext) {
        into = Into::Next;
        owner = made;
        continue;
      }
      if (waiting.empty()) break;
      into = Into::Next;
      owner = waiting.back();
      waiting.pop_back();
    }
  }
  return 0;
}
