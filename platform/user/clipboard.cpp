// The in-process clipboard: one for the process (so shared by every task), holding a global
// memory block per format, opened by one caller at a time; and the table of named formats,
// numbered from 0xC000 in the order they are first registered.
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/user.h"

namespace {

struct Clipboard {
  bool open = false;
  HWND owner = 0;
  std::map<UINT, HANDLE> data;
  std::vector<std::string> names;  // upper case; index i is id 0xC000 + i
};

Clipboard& clipboard() {
  static auto* c = new Clipboard;
  return *c;
}

void free_data(HANDLE data) {
  if (data) GlobalFree(data);
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
  Clipboard& c = clipboard();
  if (c.open) return FALSE;
  c.open = true;
  c.owner = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  Clipboard& c = clipboard();
  if (!c.open) return FALSE;
  c.open = false;
  c.owner = 0;
  return TRUE;
}

BOOL EmptyClipboard() {
  Clipboard& c = clipboard();
  if (!c.open) return FALSE;
  for (auto& [format, data] : c.data) free_data(data);
  c.data.clear();
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  Clipboard& c = clipboard();
  if (!c.open || format == 0) return 0;
  try {
    auto [it, fresh] = c.data.try_emplace(format, data);
    if (!fresh) {
      if (it->second != data) free_data(it->second);
      it->second = data;
    }
  } catch (...) {
    return 0;
  }
  return data;
}

HANDLE GetClipboardData(UINT format) {
  Clipboard& c = clipboard();
  if (!c.open) return 0;
  auto it = c.data.find(format);
  return it == c.data.end() ? 0 : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) { return clipboard().data.count(format) ? TRUE : FALSE; }

UINT RegisterClipboardFormat(const char* name) {
  if (!name || !name[0]) return 0;
  try {
    std::string key(name);
    for (char& ch : key) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    auto& names = clipboard().names;
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == key) return UINT(0xC000 + i);
    if (names.size() >= 0x4000) return 0;
    names.push_back(key);
    return UINT(0xC000 + names.size() - 1);
  } catch (...) {
    return 0;
  }
}
