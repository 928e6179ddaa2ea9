#pragma once
// The web context of the board's page. It is the program's own rather than
// WebKit's default, so that the web process it starts runs under memory
// limits of ours.
//
// The web process measures its footprint (its private memory) every 30 s.
// Above the first step it drops the engine's caches (fonts, styles,
// layout); above the second it also throws away compiled script code,
// collects every script object and returns free pages to the system. The
// engine's default limit is the machine's memory, at most 3 GiB. The page
// keeps about 100-145 MiB for a board of 320 cards on air; on the largest
// board (16 lists, 9,999 cards) with the mixer open and carts started on
// every list by remote, its private memory peaked at 167 MiB in its
// collection sawtooth (bench/frontend/desktop_soak_bench.mjs). The first
// step, at about 85 MiB, sits below what the page keeps on air: the caches
// are let go every 30 s instead of piling up over hours, as they did with
// the first step above the page's footprint, at no processor time that can
// be told apart from the page's own work. The second step, at 224 MiB,
// leaves a third above the largest board's peak, so that compiled code is
// thrown away (a processor spike on air) only by growth beyond it. There is
// no kill threshold: a process ended on air would cost more than the growth
// it stops.
//
// The page is one local document with no navigation, so the context keeps
// no cache of documents or resources beyond it.

#include <webkit2/webkit2.h>

namespace keltro::shell {

// A new context (one reference, the caller's).
WebKitWebContext* new_page_context();

}  // namespace keltro::shell
