#include <cstdio>

int main() {
  std::fprintf(stderr, "the client is not built yet\n");
  return 1;
}
