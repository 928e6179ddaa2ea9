#pragma once
// The web view of the main window: serves the embedded assets from the app's
// own scheme, injects the bridge into the app's top-level document, delivers
// replies and events in order, forwards desktop file drops to the page, and
// keeps the view from acting like a browser (no menu, no developer tools, no
// navigation away from the app, links opened outside).

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/shell/assets/asset_table.h"
#include "app/shell/web/page_bridge.h"

typedef struct _GtkWidget GtkWidget;

namespace keltro::shell {

// Answers a page call once, from any thread: ok with the value's JSON text,
// or not ok with the rejection's JSON text.
using AnswerFn = std::function<void(bool ok, std::string json)>;

struct PageViewHooks {
  // Runs every page call on the event-loop thread.
  std::function<void(PageCall call, AnswerFn answer)> on_call;
  // Opens a web address outside the program.
  std::function<void(const std::string& url)> open_external;
};

class PageView {
 public:
  PageView(std::span<const AssetEntry> assets, PageViewHooks hooks);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  GtkWidget* widget() const;
  // Loads the page at a path of the app's origin.
  void load(const std::string& path);
  // Queues an event for the page; from any thread.
  void emit(std::string name, std::string payload_json);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace keltro::shell
