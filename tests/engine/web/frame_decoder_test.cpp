// Page frames decoded on workers and handed back on the thread that asked,
// with a descriptor the owner's loop waits on.
#include "engine/web/frame_decoder.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/base64.h"
#include "engine/core/log.h"

namespace {

using orv::Color;
using orv::FrameDecoder;
using orv::Image;
using orv::ImageFormat;

// A 6 x 4 picture, red on the left half and blue on the right, as a PNG in base64.
std::string split_picture() {
  Image img(6, 4, ImageFormat::RGB8);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(img.set_pixel(x, y, x < 3 ? Color(1, 0, 0) : Color(0, 0, 1)), orv::Error::Ok);
  return orv::base64::encode(img.encode_png());
}

// Waits on the descriptor, as the owner's loop does, until every decode was delivered.
bool deliver_all(FrameDecoder& d) {
  while (d.pending() > 0) {
    pollfd p{d.ready_fd(), POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return false;
    d.deliver();
  }
  return true;
}

}  // namespace

TEST(FrameDecoder, FramesAreDecodedOnWorkersAndHandedBackOnTheAskingThreadAsFourChannels) {
  struct Case {
    const char* what;
    std::string text;
    bool decoded;
  };
  const Case cases[] = {
      {"a picture", split_picture(), true},
      {"text that is not base64", "not base64!", false},
      {"base64 of bytes that are no picture", orv::base64::encode("hello, no picture here"), false},
      {"nothing", "", false},
  };
  FrameDecoder decoder(2);
  orv::log::Capture quiet(true);
  struct Got {
    bool called = false;
    bool decoded = false;
    Image frame;
    std::thread::id thread;
  };
  std::vector<Got> got(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    decoder.decode(cases[i].text, [&got, i](Image frame, bool decoded) {
      got[i] = Got{true, decoded, std::move(frame), std::this_thread::get_id()};
    });
  EXPECT_EQ(decoder.pending(), int(std::size(cases)));
  ASSERT_TRUE(deliver_all(decoder));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(got[i].called);
    EXPECT_EQ(got[i].thread, std::this_thread::get_id());
    EXPECT_EQ(got[i].decoded, cases[i].decoded);
    if (!cases[i].decoded) {
      EXPECT_TRUE(got[i].frame.is_empty());
      continue;
    }
    EXPECT_EQ(got[i].frame.format(), ImageFormat::RGBA8);
    EXPECT_EQ(got[i].frame.size(), orv::Vec2i(6, 4));
    EXPECT_EQ(got[i].frame.get_pixel(0, 3), Color(1, 0, 0));
    EXPECT_EQ(got[i].frame.get_pixel(5, 0), Color(0, 0, 1));
  }
  EXPECT_EQ(decoder.deliver(), 0) << "each result is handed over once";
}

TEST(FrameDecoder, ManyFramesOnSeveralWorkersReachEachTheirOwnCallbackOnceAndACallbackMayAskForMore) {
  FrameDecoder decoder(3);
  const std::string picture = split_picture();
  std::vector<int> calls(40, 0);
  int chained = 0;
  for (int i = 0; i < 40; ++i)
    decoder.decode(picture, [&, i](Image frame, bool decoded) {
      EXPECT_TRUE(decoded);
      EXPECT_EQ(frame.width(), 6);
      ++calls[std::size_t(i)];
      // As a page does: the next frame is asked for from the callback.
      if (i == 39) decoder.decode(picture, [&](Image, bool ok) { chained += ok ? 1 : 100; });
    });
  ASSERT_TRUE(deliver_all(decoder));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(calls[std::size_t(i)], 1) << i;
  EXPECT_EQ(chained, 1);
}

TEST(FrameDecoder, ADecoderEndedWithFramesStillQueuedRunsNoneOfTheirCallbacks) {
  int called = 0;
  {
    FrameDecoder decoder(1);
    const std::string picture = split_picture();
    for (int i = 0; i < 200; ++i) decoder.decode(picture, [&](Image, bool) { ++called; });
  }
  EXPECT_EQ(called, 0);
}
