// The search results' data-stemid scan on any text: it only ever inserts
// (the input stays a subsequence of the output), and text without the
// attribute comes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "UFrmCIM10.StemId.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view In(reinterpret_cast<const char*>(Data), Size);
  const std::string Out = Carvelin::LinkStemIds(In);
  size_t I = 0;
  for (char C : Out)
    if (I < In.size() && C == In[I]) ++I;
  if (I != In.size()) std::abort();
  if (Out.size() != In.size() && Out.find("#stemid-") == std::string::npos) std::abort();
  return 0;
}
