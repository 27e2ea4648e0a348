#include "settings/setup.h"

#include <strings.h>

namespace nota {

bool is_setup_switch(const char* argument) {
  return strcasecmp(argument, "/setup") == 0;
}

int run_setup(Platform&, const char*, Settings*) { return kSetupInputEnded; }

}  // namespace nota
