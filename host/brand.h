// ovsetup-host brand: a copy of the built library carrying a branding
// document, for GetBranding to read.
#pragma once

namespace ovsetup::hostapp {

extern const char kBrandHelp[];

// ovsetup-host brand LIBRARY BRANDING.xml OUTPUT; argv[1] is "brand".
// Exit status 0 done, 2 a bad argument, document or library (nothing
// written then).
int CommandBrand(int argc, char** argv);

}  // namespace ovsetup::hostapp
