// Rich text of any input: no crash, no read past the buffer, and a result
// that is valid UTF-8 or the reader's own error.
#include <cstdlib>
#include <string>

#include "Vantrel.RTF.h"
#include "Vantrel.UTF8.Utils.h"

using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  try {
    for (const TRTFRun& Run : RTFToRuns(Bytes)) {
      if (Run.Text.empty()) abort();
      uint32_t CodePoint = 0;
      for (std::string_view Rest = Run.Text; !Rest.empty();) {
        const size_t Len = ReadUTF8(Rest, CodePoint);
        if (Len == 0) abort();
        Rest.remove_prefix(Len);
      }
    }
  } catch (const ERTFError&) {
  }
  return 0;
}
