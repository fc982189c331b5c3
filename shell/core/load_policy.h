#pragma once
// What a window's view may load, and the bookkeeping of cutting windows off,
// decided here once for every backend. A backend asks at the moments its web
// view asks (a navigation, a response, a permission, a download) and does
// what the answer says; the refusals' diagnostics are written here.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/core/backend.h"

namespace twk::shell {

// What the backend must do to a window's view when the window is cut off.
enum class CutOffStep {
  AlreadyCut,  // it was cut off before: nothing more
  AddFilter,   // the block-all filter is ready: add it; the page stays, and every later load fails
  EmptyView,   // the filter is not in place (still compiling, or failed): end the page now, so that
               // nothing of it runs on while loads could still leave; the filter follows when ready
};

// The block-all content filter of one backend and the windows cut off. The
// filter is compiled once, asynchronously, when the backend starts; a
// window cut off before it is ready fails closed (CutOffStep::EmptyView)
// and gets the filter as soon as it is there. Main thread only.
class ContentFilterBook {
 public:
  enum class Filter { Compiling, Ready, Failed };

  ContentFilterBook();
  ~ContentFilterBook();
  ContentFilterBook(const ContentFilterBook&) = delete;
  ContentFilterBook& operator=(const ContentFilterBook&) = delete;

  Filter filter() const;
  // The filter compiled: every window cut off meanwhile gets it now (its
  // `add_filter` runs), and later cut-offs add it at once. A hold set by a
  // test (below) decides when instead.
  void compiled();
  // The filter cannot be made: windows cut off from now on are emptied too.
  void failed(std::string_view why);

  // `window` (any address that names it) is cut off for good. `add_filter`
  // adds the filter to its view; it runs later, once, when the answer is
  // EmptyView and the filter becomes ready while the window is still known.
  CutOffStep cut_off(const void* window, std::function<void()> add_filter);
  bool is_cut_off(const void* window) const;
  // The window is gone: its pending `add_filter` never runs.
  void forget(const void* window);

  // Tests only: while a hold is set, compiled() gives the hold a `deliver`
  // call instead of taking effect: deliver(true) lets the filter in,
  // deliver(false) makes it a failure; never calling it keeps the filter
  // compiling. `deliver` may be called after the book is gone (it does
  // nothing then). Main thread. An empty function removes the hold.
  using Hold = std::function<void(std::function<void(bool compiled)> deliver)>;
  static void hold_filters_for_tests(Hold hold);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One window's rules for its view's loads. Every refusal is final for that
// load; nothing here asks the page.
class LoadPolicy {
 public:
  // `own_page`: the window shows the program's own pages; otherwise a
  // remote page (a server window).
  LoadPolicy(WindowHost& host, ContentFilterBook& filters, bool own_page);
  ~LoadPolicy();
  LoadPolicy(const LoadPolicy&) = delete;
  LoadPolicy& operator=(const LoadPolicy&) = delete;

  bool own_page() const { return own_page_; }
  bool cut_off() const;
  // Cuts the window off for good; the answer says what to do to the view.
  // `add_filter`: see ContentFilterBook::cut_off.
  CutOffStep cut_off_now(std::function<void()> add_filter);

  // The window starts on the empty document (a remote window created
  // before its address is known): from now until empty_start_done() the
  // empty document may load whatever the navigation policy says; nothing
  // else is allowed more than before.
  void allow_empty_start() { empty_start_ = !own_page_; }
  void empty_start_done() { empty_start_ = false; }
  bool empty_start() const { return empty_start_; }

  // The program asks the window to load `url`: refused once it is cut off.
  bool allow_load(std::string_view url);
  // Any frame asks to go to `url`, before a request leaves. An own-page
  // window goes only where its navigation policy allows, in every frame; a
  // remote page's frames follow the page's own policy (its top frame is
  // checked at the response). Once cut off: nowhere, except to an empty
  // document while the view is being emptied.
  bool allow_navigation(std::string_view url);
  // A page asks for a new window: never.
  bool allow_new_window() const { return false; }
  // A response is about to be shown. `viewable`: the view can show its type
  // and it is not an attachment (nothing is ever saved to disk);
  // `top_document`: the top frame's own document.
  bool allow_response(std::string_view url, bool viewable, bool top_document);
  // The page at `page_url` asks to use the async clipboard: own pages only,
  // on an address their policy allows, and not once cut off. Every other
  // permission request of any page is refused.
  bool allow_clipboard(std::optional<std::string_view> page_url);
  // A download of any window: never.
  static bool allow_download(std::string_view url);

 private:
  WindowHost& host_;
  ContentFilterBook& filters_;
  const bool own_page_;
  bool emptying_ = false;     // cut off before the filter was in place
  bool empty_start_ = false;  // the empty document the window starts on is loading
};

}  // namespace twk::shell
