#pragma once
// The web context of the board's page. It is the program's own rather than
// WebKit's default, so that the web process it starts runs under memory
// limits of ours.
//
// The web process measures its footprint (its private memory, about 80-140
// MiB for a full board on air, the page's collection sawtooth included)
// every 30 s. Above a third of the limit it drops the engine's caches (fonts,
// styles, layout); above half of it, it also throws away compiled script
// code, collects every script object and returns free pages to the system.
// The engine's default limit is the machine's memory, at most 3 GiB; ours,
// 512 MiB, puts those steps at about 170 and 256 MiB: above what the page
// keeps on air, and far below what slow growth over weeks would reach. There
// is no kill threshold: a process ended on air would cost more than the
// growth it stops.

#include <webkit2/webkit2.h>

namespace keltro::shell {

// A new context (one reference, the caller's).
WebKitWebContext* new_page_context();

}  // namespace keltro::shell
