#include "lsp/lsp_catalogue_xml.h"

namespace ovsetup::lsp {

void BuildLSPCatalogueXML(std::vector<std::string>& output, const std::string& catalogue,
                          const std::string& layer_over, const std::string& other_lsps) {
  (void)output;
  (void)catalogue;
  (void)layer_over;
  (void)other_lsps;
}

}  // namespace ovsetup::lsp
