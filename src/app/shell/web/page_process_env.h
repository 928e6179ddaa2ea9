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
// small live set) that garbage goes at every collection. A value already set
// in the environment is kept.

namespace keltro::shell {

void prepare_page_process_environment();

}  // namespace keltro::shell
