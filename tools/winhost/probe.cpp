// probe: the smallest Windows program the cross-checks start before anything else, to learn
// whether a runner (Wine, or Wine under a user-mode emulator) can start a program of this
// target here at all. It prints one known line and ends with a known status.
#include <cstdio>

int main() {
  std::printf("winhost probe: running\n");
  return 42;
}
