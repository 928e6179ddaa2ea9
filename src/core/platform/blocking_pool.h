#pragma once
// The process's one pool for blocking work: decoding, file access, dialogs,
// device probes and network waits, from whichever subsystem has them. It
// grows to 512 workers ("blocking") and retires a worker idle for 10 s.
//
// Beside it, the bulk pool: long work that is mostly CPU (a call's big
// argument text read, an 8 MiB library imported), run on background
// workers (elastic_pool.h) so that on two cores the event loop, a play's
// decode and the sound threads run first. It grows to 8 workers ("bulk").
//
// Both pools are made when the program loads (on the main thread, at the
// process's priority), live to the end of the process and are never shut down: a part
// that must stop taking work at its own close (the command layer's runtime)
// keeps that rule in front of it.

#include "core/platform/elastic_pool.h"

namespace keltro::core {

ElasticPool& blocking_pool();
ElasticPool& bulk_pool();

}  // namespace keltro::core
