#pragma once
// The web view of the main window: serves the embedded assets from the app's
// own scheme, injects the bridge into the app's top-level document, delivers
// answers (by the page's ticket) and events in order through one script per
// batch, forwards desktop file drops to the page, and keeps the view from
// acting like a browser (no menu, no developer tools, no navigation away from
// the app, links opened outside). No engine object is kept from one turn of
// the event loop to the next.
//
// When the page's process ends, the reason is logged and the page is loaded
// again (its start-up reads the whole state with commands; carts on air play
// on). A page that ends again within a minute of such a reload is not
// reloaded: the view shows a notice with a Reload button instead.

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/bridge/call.h"
#include "app/bridge/command_intake.h"
#include "app/bridge/outbound_channel.h"
#include "app/shell/assets/asset_table.h"
#include "app/shell/web/page_bridge.h"

typedef struct _GtkWidget GtkWidget;

namespace keltro::shell {

struct PageViewHooks {
  // Runs every page call on the event-loop thread, once its argument text
  // is read (app/bridge/command_intake.h: in the order the page sent them,
  // except the live path's); the call's answer goes out through the view's
  // channel.
  std::function<void(app::Call call)> on_call;
  // Opens a web address outside the program.
  std::function<void(const std::string& url)> open_external;
  // Hands a job to the bulk pool (false: not taken, the job destroyed
  // unrun); a call's big argument text is read there, off the event loop.
  // None: every text is read on the event loop.
  app::CommandIntake::PostBulk post_bulk;
};

class PageView {
 public:
  // `extra_script` (test programs) runs in the app's page after its own.
  PageView(std::span<const AssetEntry> assets, PageViewHooks hooks, std::string extra_script = {});
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // The view, with the notice that may take its place.
  GtkWidget* widget() const;
  // Loads the page at a path of the app's origin.
  void load(const std::string& path);
  // The one ordered way to the page: events (from any thread) and answers.
  const std::shared_ptr<app::OutboundChannel>& channel() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace keltro::shell
