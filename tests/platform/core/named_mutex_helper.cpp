// A second process for the named mutex tests. Reads commands from stdin, one a
// line, and answers each on stdout: "try" -> "1"/"0", "lock" -> "locked",
// "unlock" -> "unlocked", "exit" ends. argv[1] is the mutex name.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/core/sync.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  vp::NamedMutex m(argv[1]);
  std::string cmd;
  std::cout << "ready" << std::endl;
  while (std::getline(std::cin, cmd)) {
    if (cmd == "try") {
      std::cout << (m.TryLock() ? "1" : "0") << std::endl;
    } else if (cmd == "lock") {
      std::cout << (m.Lock() ? "locked" : "error") << std::endl;
    } else if (cmd == "unlock") {
      m.Unlock();
      std::cout << "unlocked" << std::endl;
    } else if (cmd == "exit") {
      break;
    }
  }
  return 0;
}
