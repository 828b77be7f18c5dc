// The ICD-10 browser's search results mark each chosen entry with a
// data-stemid attribute; the result view makes those entries links, and
// drops what the service's page hides by its style (the result view knows
// no "display: none").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Carvelin {

// The link target given to the N-th entry (from 0).
std::string StemIdHref(size_t N);

// Html with each element carrying data-stemid (any case) made a link
// "#stemid-N", N its order: an <a> gets the target, another element an <a>
// around its content up to its closing tag, or up to the first entry nested
// in it (with the tags that open it), since links do not nest. An element
// without a closing tag, a self-closed one and anything malformed are left
// as they are.
std::string LinkStemIds(std::string_view Html);

// Html without the elements (their content with them) whose class attribute
// names one of Classes. An element without its closing tag and anything
// malformed are left as they are.
std::string DropHiddenElements(std::string_view Html, const std::vector<std::string_view>& Classes);

}  // namespace Carvelin
