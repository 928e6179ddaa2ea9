#pragma once
// The web context of the board's page. It is the program's own rather than
// WebKit's default, so that the web process it starts runs under memory
// limits of ours.
//
// The web process measures its footprint (its private memory, about 100-145
// MiB for a full board on air, the page's collection sawtooth included)
// every 30 s. Above a third of the limit it drops the engine's caches (fonts,
// styles, layout); above half of it, it also throws away compiled script
// code, collects every script object and returns free pages to the system.
// The engine's default limit is the machine's memory, at most 3 GiB. Ours,
// 256 MiB, puts the first step at about 85 MiB, below what the page keeps on
// air: the caches are let go every 30 s instead of piling up over hours, as
// they did with the first step above the page's footprint. That costs no
// processor time that can be told apart from the page's own work. The second
// step, at 128 MiB, is reached only by growth beyond the page's usual peak.
// There is no kill threshold: a process ended on air would cost more than
// the growth it stops.
//
// The page is one local document with no navigation, so the context keeps
// no cache of documents or resources beyond it.

#include <webkit2/webkit2.h>

namespace keltro::shell {

// A new context (one reference, the caller's).
WebKitWebContext* new_page_context();

}  // namespace keltro::shell
