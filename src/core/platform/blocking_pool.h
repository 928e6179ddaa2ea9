#pragma once
// The process's one pool for blocking work: decoding, file access, dialogs,
// device probes and network waits, from whichever subsystem has them. It
// grows to 512 workers ("blocking") and retires a worker idle for 10 s.
//
// The pool lives to the end of the process and is never shut down: a part
// that must stop taking work at its own close (the command layer's runtime)
// keeps that rule in front of it.

#include "core/platform/elastic_pool.h"

namespace keltro::core {

ElasticPool& blocking_pool();

}  // namespace keltro::core
