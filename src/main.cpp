#include <cstdio>

// The launcher's start-up comes with the application core; until then the
// executable only proves that every module links.
int main() {
  std::puts("vexo-launcher: the application core is not built yet");
  return 0;
}
