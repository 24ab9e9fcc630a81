#pragma once

#include "shell/panels/ar_producer.h"

namespace orv::shell {

// An offscreen interface view: native scenes, the start page of a blank web
// window and the loading and failure card.
class ViewProducer : public ARProducer {
 public:
  void open_content(const Record& content) override { content_ = content; }
  const Record& shown() const { return content_; }

 protected:
  Record content_;
};

// The plain desktop preview of a web page: shown at once, never pending.
class DesktopWeb : public ViewProducer {};

}  // namespace orv::shell
