// Creates `count` notes through the broker's stored configuration at `path`,
// printing "ok <n>" once the n-th is stored: the acknowledged rows of a
// board that may be killed at any moment.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chassis_vext.h"
#include "config_store.h"
#include "peers/smf_broker.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: store_burst FILE PREFIX COUNT\n");
    return 2;
  }
  ose::Kernel k;
  peers::SmfBroker broker(k);
  std::string why;
  if (!broker.set_store(config_store(argv[1], {&chassis_vext_document}), &why)) {
    fprintf(stderr, "store_burst: %s\n", why.c_str());
    return 1;
  }
  int count = atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    std::string name = std::string(argv[2]) + std::to_string(i), text = "note " + std::to_string(i);
    std::vector<uint8_t> n(name.begin(), name.end()), t(text.begin(), text.end());
    n.push_back(0);
    t.push_back(0);
    if (!broker.store_row("chassisNote", {{peers::smfw::kFieldTag, n}, {peers::smfw::kFieldTag + 1, t}})) return 1;
    printf("ok %d\n", i);
    fflush(stdout);
  }
  return 0;
}
