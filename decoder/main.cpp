// Placeholder until the Decoder is built: it does not pretend to work.
#include <cstdio>

int main() {
  std::fputs("dotra_in: the Decoder is not built yet\n", stderr);
  return 1;
}
