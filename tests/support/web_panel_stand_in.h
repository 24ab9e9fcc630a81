#pragma once

#include <string>
#include <vector>

#include "engine/os/platform_services.h"

namespace orv::test {

// The headset's web view plug-in, which this machine cannot have: it records
// what the shell asks and answers when the test says so.
class WebPanelStandIn : public WebPanelPlugin {
 public:
  struct Created {
    std::int64_t id;
    std::string url;
    int width, height;
  };
  std::vector<Created> created;
  std::vector<std::int64_t> destroyed;
  std::vector<std::string> navigations;
  std::vector<int> scrolls;
  struct Dictation {
    std::int64_t id, generation;
    std::string text;
    bool operator==(const Dictation&) const = default;
  };
  std::vector<Dictation> dictations;
  // The focused field's focus number that every view answers, and the views asked for it.
  std::int64_t field_generation = 0;
  std::vector<std::int64_t> generation_asked;
  bool accept_urls = true;

  bool can_load_url(const std::string& url) override { return accept_urls && url.rfind("https://", 0) == 0; }
  void create(std::int64_t id, void*, int width, int height, int, const std::string& url, float, float) override {
    created.push_back({id, url, width, height});
  }
  void destroy(std::int64_t id) override { destroyed.push_back(id); }
  void navigate(std::int64_t, const std::string& action, const std::string& url) override {
    navigations.push_back(action + " " + url);
  }
  void resize_viewport(std::int64_t, int, int) override {}
  void set_editing_enabled(std::int64_t, bool) override {}
  bool commit_field_text(std::int64_t, const std::string&, bool) override { return true; }
  void type_text(std::int64_t, const std::string&, bool) override {}
  void press_key(std::int64_t, const std::string&) override {}
  void scroll(std::int64_t, int dy) override { scrolls.push_back(dy); }
  std::int64_t get_field_generation(std::int64_t id) override {
    generation_asked.push_back(id);
    return field_generation;
  }
  void commit_dictation(std::int64_t id, std::int64_t generation, const std::string& text) override {
    dictations.push_back({id, generation, text});
  }
  void flush_cookies() override {}

  // Answers the last created view.
  void ready_last() { panel_event.emit(created.back().id, "ready"); }
  void fail_last() { panel_event.emit(created.back().id, "failed"); }
  // The last view reports its page's progress ("loading", "painted", "failure").
  void page_last(const std::string& state, const std::string& url) { page_state.emit(created.back().id, state, url); }
};

}  // namespace orv::test
