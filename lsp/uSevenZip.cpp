#include "lsp/uSevenZip.h"
