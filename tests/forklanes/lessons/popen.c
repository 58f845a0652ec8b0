/* popen and system: the C library starts sh itself, by a spawn of its own,
   with the program's environment; sh runs cat (popen) and echo (system). */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  FILE *out = popen("cat", "w");
  if (out == NULL) {
    perror("popen");
    return 1;
  }
  fputs("through popen\n", out);
  if (pclose(out) != 0) return 1;
  return system("echo through system") == 0 ? 0 : 1;
}
