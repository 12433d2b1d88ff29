// Fuzz target of the thumbnail cache's readers: the input, in a scratch file, is read as a base
// array (element and header size from its first two bytes) and then, from the start again, as a
// path dictionary, which is searched, written back and read again.
#include <cstdint>

#include "platform/kernel.h"
#include "thumbs/tcarray.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  HFILE file = platform::OpenScratchFile("fzt");
  if (file < 0) return 0;
  _hwrite(file, data + 2, LONG(size - 2));
  _llseek(file, 0, 0);
  {
    TCARRAY array(uint16_t(data[0] * 7), uint16_t(data[1] % 16));
    array.Read(file);
    array.ByteSize();
  }
  _llseek(file, 0, 0);
  {
    TCPATHTREE tree;
    if (tree.Read(file) == 0) {
      tree.Find("C:\\A\\B.AVI");
      tree.Add("C:\\A\\B.AVI", 1);
      tree.Remove("C:\\A\\B.AVI");
      HFILE copy = platform::OpenScratchFile("fzu");
      if (copy >= 0) {
        tree.Write(copy);
        _llseek(copy, 0, 0);
        TCPATHTREE again;
        again.Read(copy);
        _lclose(copy);
      }
    }
  }
  _lclose(file);
  return 0;
}
