// The catalogue as one XML element, for the inventory report.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace ovsetup::lsp {

// Appends to `output` the element "LSPs" (classname "TLSPs") holding the
// catalogue text, the layer-over text and one "data" element per other
// provider ("\"PATH=NAME\"" items joined by ";"), as one string in the
// machine's ANSI code page, without an XML declaration. The texts are ANSI
// too. A character XML cannot hold (a control character other than tab,
// CR and LF) is written as "?". Every failure inside is swallowed;
// `output` then gets nothing.
void BuildLSPCatalogueXML(platform::Platform& os, std::vector<std::string>& output,
                          const std::string& catalogue, const std::string& layer_over,
                          const std::string& other_lsps);

}  // namespace ovsetup::lsp
