#include "app/shell/web/page_process_env.h"

#include <cstdlib>

namespace keltro::shell {

void prepare_page_process_environment() {
  // The script engine reads its options from JSC_* variables at start.
  ::setenv("JSC_useGenerationalGC", "0", /*overwrite=*/0);
}

}  // namespace keltro::shell
