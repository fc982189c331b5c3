#include <cstdio>

int main() {
  std::fputs("Tarnwick: программа ещё не собрана целиком (not assembled yet)\n", stderr);
  return 0;
}
