#include "lsp/uLSPPackage.h"
