// The search results' data-stemid scan on any text: it only ever inserts
// (the input stays a subsequence of the output), and text without the
// attribute comes back unchanged; the hidden elements' removal only ever
// takes away (its output is a subsequence of the input).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "UFrmCIM10.StemId.h"

namespace {

bool IsSubsequence(std::string_view Part, std::string_view Whole) {
  size_t I = 0;
  for (char C : Whole)
    if (I < Part.size() && C == Part[I]) ++I;
  return I == Part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view In(reinterpret_cast<const char*>(Data), Size);
  const std::string Out = Carvelin::LinkStemIds(In);
  if (!IsSubsequence(In, Out)) std::abort();
  if (Out.size() != In.size() && Out.find("#stemid-") == std::string::npos) std::abort();
  if (!IsSubsequence(Carvelin::DropHiddenElements(In, {"tableWrapper", "searchresultwaitimg"}), In)) std::abort();
  return 0;
}
