/* The stand-in client executable: a Windows console program with the
   version resource the installer brands. Run with no argument it says who
   it is and exits 0, so a test can tell that a branded copy still runs. */
#include <stdio.h>

int main(void) {
  puts("ovclient: running");
  return 0;
}
