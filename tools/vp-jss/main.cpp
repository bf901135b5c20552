// vp-jss: reads a settings store the way the player does and prints it;
// optionally sets integer keys and saves it back.
//   vp-jss <file.jss>                     print every member
//   vp-jss <file.jss> <key>=<int> ...     set the keys, save, print
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/json_setting.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vp-jss <file.jss> [key=int ...]\n");
    return 2;
  }
  ZeJsonSetting store(L"mutex_vp_jss_tool");
  bool loaded = store.Load(std::string(argv[1]));
  std::printf("load: %s\n", loaded ? "ok" : "failed (missing or does not parse)");
  if (!store.BadCopyPath().empty()) std::printf("unparsed file kept as %s\n", store.BadCopyPath().c_str());
  bool changed = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "not key=int: %s\n", arg.c_str());
      return 2;
    }
    store.SetInt(arg.substr(0, eq).c_str(), std::atoi(arg.c_str() + eq + 1));
    changed = true;
  }
  if (changed) std::printf("save: %s\n", store.Save() ? "ok" : "failed");
  ForEachJsonMember(store.root, [](std::string name, Json::Value& v) {
    Json::FastWriter w;
    std::string text = w.write(v);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::printf("%s = %s\n", name.c_str(), text.c_str());
  });
  return loaded || changed ? 0 : 1;
}
