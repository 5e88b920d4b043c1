#include "lsp/uLSPChecker.h"
