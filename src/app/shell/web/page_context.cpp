/*
 * Creates a WebKit context with its memory limits and cache model already set. The limits are
 * handed over at construction, so they must be complete before g_object_new.
 */
#include "app/shell/web/page_context.h"

namespace keltro::shell {

namespace {

// First step 85 MiB, second step 224 MiB (page_context.h).
constexpr guint kMemoryLimitMiB = 448;
// A share of the limit, below the strict one: 0.19 × 448 is about 85 MiB, and 0.5 × 448 is 224
// MiB.
constexpr double kConservativeFraction = 0.19;
constexpr double kStrictFraction = 0.5;
constexpr double kNeverKill = 0;
constexpr double kPollSeconds = 30;

}  // namespace

WebKitWebContext* new_page_context() {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, kMemoryLimitMiB);
  webkit_memory_pressure_settings_set_conservative_threshold(memory, kConservativeFraction);
  webkit_memory_pressure_settings_set_strict_threshold(memory, kStrictFraction);
  webkit_memory_pressure_settings_set_kill_threshold(memory, kNeverKill);
  webkit_memory_pressure_settings_set_poll_interval(memory, kPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  // The context has its own copy by now.
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

}  // namespace keltro::shell
