#include "app/shell/web/page_process_env.h"

#include "core/system/child_environment.h"

namespace keltro::shell {

void prepare_page_process_environment() {
  // The script engine reads its options from JSC_* variables when it starts.
  core::set_for_web_process_only("JSC_useGenerationalGC", "0");
}

}  // namespace keltro::shell
