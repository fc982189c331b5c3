/*
 * Keeps one backend's record of cut-off windows and the state of its block-all filter, and answers
 * each window's load questions from that record. The shared State moves from Compiling to Ready or
 * Failed once, and on Ready it runs the add_filter callbacks saved for windows cut off while it
 * was compiling. A process-wide test hold can intercept compiled() and deliver the outcome later
 * through a weak pointer, so a delivery after the book is gone does nothing. LoadPolicy uses its
 * own address as the window key in the book, checks the cut-off state before every other rule, and
 * forgets itself on destruction.
 */
#include "shell/core/load_policy.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/detail.h"
#include "shell/core/url.h"

namespace twk::shell {

namespace {

// One hold serves every book in the process; hold_m guards reads and writes of this function-local
// slot.
std::mutex hold_m;
ContentFilterBook::Hold& hold_slot() {
  static ContentFilterBook::Hold hold;
  return hold;
}

}  // namespace

struct ContentFilterBook::State {
  Filter filter = Filter::Compiling;
  // Every window cut off; the function is set while it waits for the filter.
  std::map<const void*, std::function<void()>> cut;

  // Only the first outcome counts; after Ready or Failed, later calls return at once. Windows stay
  // in `cut` either way, so they remain cut off.
  void take_effect(bool compiled, std::string_view why) {
    if (filter != Filter::Compiling) return;
    if (!compiled) {
      filter = Filter::Failed;
      detail::diagnostic("фильтр загрузок не собран: " + std::string(why));
      // On failure the pending callbacks are cleared, so windows emptied while compiling never get
      // a filter.
      for (auto& [window, add] : cut) add = nullptr;
      return;
    }
    filter = Filter::Ready;
    // Callbacks are moved out of the map before any of them runs, so a callback that cuts off or
    // forgets a window cannot change the map during this loop. std::exchange leaves a null in each
    // entry, so each callback runs once.
    std::vector<std::function<void()>> waiting;
    for (auto& [window, add] : cut)
      if (add) waiting.push_back(std::exchange(add, nullptr));
    for (auto& add : waiting) add();
  }
};

ContentFilterBook::ContentFilterBook() : state_(std::make_shared<State>()) {}
ContentFilterBook::~ContentFilterBook() = default;

ContentFilterBook::Filter ContentFilterBook::filter() const { return state_->filter; }

void ContentFilterBook::compiled() {
  // The hold is copied under the lock and called after the lock is released, so a hold that sets
  // or clears the hold does not lock hold_m twice.
  Hold hold;
  {
    std::lock_guard l(hold_m);
    hold = hold_slot();
  }
  if (!hold) {
    state_->take_effect(true, {});
    return;
  }
  // The weak pointer lets deliver outlive the book: once the State is gone, lock() fails and
  // nothing happens.
  hold([weak = std::weak_ptr<State>(state_)](bool compiled) {
    if (auto state = weak.lock()) state->take_effect(compiled, "его задержал тест");
  });
}

void ContentFilterBook::failed(std::string_view why) { state_->take_effect(false, why); }

CutOffStep ContentFilterBook::cut_off(const void* window, std::function<void()> add_filter) {
  // A repeated cut-off changes nothing, and its new add_filter is dropped.
  if (state_->cut.contains(window)) return CutOffStep::AlreadyCut;
  detail::diagnostic("окно отрезано от сети, его загрузки отклоняются");
  // With the filter ready, the backend adds it at once, so no callback is stored.
  if (state_->filter == Filter::Ready) {
    state_->cut.emplace(window, nullptr);
    return CutOffStep::AddFilter;
  }
  detail::diagnostic(state_->filter == Filter::Compiling
                         ? "фильтр загрузок ещё собирается: страница отрезанного окна закрыта"
                         : "фильтра загрузок нет: страница отрезанного окна закрыта");
  // Only Compiling keeps add_filter for compiled() to run. After Failed no filter will come, so a
  // null entry is stored.
  state_->cut.emplace(window, state_->filter == Filter::Compiling ? std::move(add_filter) : nullptr);
  return CutOffStep::EmptyView;
}

bool ContentFilterBook::is_cut_off(const void* window) const { return state_->cut.contains(window); }

void ContentFilterBook::forget(const void* window) { state_->cut.erase(window); }

void ContentFilterBook::hold_filters_for_tests(Hold hold) {
  std::lock_guard l(hold_m);
  hold_slot() = std::move(hold);
}

// ---- LoadPolicy ------------------------------------------------------------

LoadPolicy::LoadPolicy(WindowHost& host, ContentFilterBook& filters, bool own_page)
    : host_(host), filters_(filters), own_page_(own_page) {}

// Forgetting this key means a pending add_filter never runs for a view that no longer exists.
LoadPolicy::~LoadPolicy() { filters_.forget(this); }

bool LoadPolicy::cut_off() const { return filters_.is_cut_off(this); }

CutOffStep LoadPolicy::cut_off_now(std::function<void()> add_filter) {
  CutOffStep step = filters_.cut_off(this, std::move(add_filter));
  // emptying_ lets allow_navigation admit the empty document that ends the page.
  if (step == CutOffStep::EmptyView) emptying_ = true;
  return step;
}

bool LoadPolicy::allow_load(std::string_view url) {
  if (!cut_off()) return true;
  detail::diagnostic("окно отрезано от сети, переход на " + std::string(url) + " отклонён");
  return false;
}

bool LoadPolicy::allow_navigation(std::string_view url) {
  // Once cut off, only the empty document passes, and only for a window whose cut-off answered
  // EmptyView. Under AddFilter nothing passes.
  if (cut_off()) return emptying_ && url == kEmptyDocument;
  // empty_start_ can only be true for remote windows, because allow_empty_start stores !own_page_.
  if (empty_start_ && url == kEmptyDocument) return true;
  std::string target(url);
  if (host_.allow_navigation(target)) return true;
  auto u = Url::parse(target);
  // When the host policy refuses, a remote window may still go to any http or https URL. An
  // own-page window, or a URL that does not parse, is refused.
  if (!own_page_ && u && (u->scheme == "http" || u->scheme == "https")) return true;
  detail::diagnostic("переход на " + target + " запрещён");
  return false;
}

bool LoadPolicy::allow_response(std::string_view url, bool viewable, bool top_document) {
  // A cut-off window refuses every response, the empty document included.
  if (cut_off()) return false;
  if (empty_start_ && url == kEmptyDocument) return true;
  if (!viewable) {
    detail::diagnostic("загрузка " + std::string(url) + " отклонена");
    return false;
  }
  // Only the top document is checked against the host policy; a viewable subframe response passes.
  if (top_document && !host_.allow_navigation(std::string(url))) {
    detail::diagnostic("переход на " + std::string(url) + " запрещён");
    return false;
  }
  return true;
}

bool LoadPolicy::allow_clipboard(std::optional<std::string_view> page_url) {
  // All four conditions must hold; a missing page URL refuses.
  return own_page_ && !cut_off() && page_url && host_.allow_navigation(std::string(*page_url));
}

bool LoadPolicy::allow_download(std::string_view url) {
  // Every download is refused and logged, whatever the URL.
  detail::diagnostic("загрузка " + std::string(url) + " отклонена");
  return false;
}

}  // namespace twk::shell
