#pragma once
// What the page's process inherits from ours, set once at start-up before any
// thread or web process exists.
//
// The page keeps a small live set (about 15 MB of script objects) for hours
// and makes its short-lived objects at a steady rate while carts are on air.
// Under generational collection, whatever of those is still reachable when a
// young collection runs is promoted, dies soon after in the old generation,
// and stays there until a full collection, which the engine's heuristics put
// off for hours: the page's memory climbed 20-30 MiB an hour on air. With
// every collection a full one (at the same rate, each of them walking the
// small live set) that garbage goes at every collection.
//
// The web view offers no way to give its web process variables of its own,
// and the process copies our environment when it starts (a reload after its
// end starts a new one), so the variable stays in our environment; the
// programs we start (the desktop's opener, the installer) get the
// environment without it. A value the user already set is theirs: it is kept,
// and passed on as before. Should an engine update stop reading the variable,
// the memory limits of the page's web context (page_context.h) still make the
// engine collect and release before the page grows far.

namespace keltro::shell {

void prepare_page_process_environment();

}  // namespace keltro::shell
