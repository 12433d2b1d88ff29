// The player's registry: an ordered map from 16-bit keys to objects behind a caller's root
// pointer. The map is made by the first ADDTOTREE on a null root and freed, the root set back to
// null, when REMOVEFROMTREE takes its last key.
#include <map>

#include "player/blpplay.h"

namespace {
using Tree = std::map<WORD, void*>;
}

extern "C" {

void* ADDTOTREE(void** root, void* object, WORD, WORD key) {
  if (!root) return nullptr;
  try {
    if (!*root) *root = new Tree;
    (*static_cast<Tree*>(*root))[key] = object;
    return object;
  } catch (...) {
    if (*root && static_cast<Tree*>(*root)->empty()) {
      delete static_cast<Tree*>(*root);
      *root = nullptr;
    }
    return nullptr;
  }
}

void* FINDINTREE(void* root, WORD key) {
  if (!root) return nullptr;
  auto* tree = static_cast<Tree*>(root);
  auto it = tree->find(key);
  return it == tree->end() ? nullptr : it->second;
}

void* REMOVEFROMTREE(void** root, WORD key) {
  if (!root || !*root) return nullptr;
  auto* tree = static_cast<Tree*>(*root);
  auto it = tree->find(key);
  if (it == tree->end()) return nullptr;
  void* object = it->second;
  tree->erase(it);
  if (tree->empty()) {
    delete tree;
    *root = nullptr;
  }
  return object;
}

}  // extern "C"
