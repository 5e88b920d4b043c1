// The catalogue as one XML element, for the inventory report.
#pragma once

#include <string>
#include <vector>

namespace ovsetup::lsp {

// Appends to `output` the element "LSPs" (classname "TLSPs") holding the
// catalogue text, the layer-over text and one "data" element per other
// provider ("\"PATH=NAME\"" items joined by ";"). Every failure inside is
// swallowed; `output` then gets nothing.
void BuildLSPCatalogueXML(std::vector<std::string>& output, const std::string& catalogue,
                          const std::string& layer_over, const std::string& other_lsps);

}  // namespace ovsetup::lsp
