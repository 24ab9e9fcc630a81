// The main loop's wait between frames: sources are handled when they turn
// ready, a freed owner's source is dropped, a source without a descriptor is
// never polled. Every wait here ends at once (its deadline is now).
#include "engine/core/io_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "engine/core/main_loop.h"

using namespace orv;

namespace {

struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    close(read_end);
    close(write_end);
  }
  void put(char c) const { ASSERT_EQ(write(write_end, &c, 1), 1); }
  char take() const {
    char c = 0;
    EXPECT_EQ(read(read_end, &c, 1), 1);
    return c;
  }
};

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

}  // namespace

TEST(IoWait, AReadySourceIsHandledAndAQuietOneIsNot) {
  SceneTree tree(std::make_unique<ManualClock>());
  IoWait& io = IoWait::of(tree);
  EXPECT_EQ(&io, &IoWait::of(tree));
  Pipe busy, quiet;
  std::string heard;
  int quiet_calls = 0;
  io.watch(tree.root(), [&] { return IoInterest{busy.read_end, false}; }, [&] { heard += busy.take(); });
  io.watch(tree.root(), [&] { return IoInterest{quiet.read_end, false}; }, [&] { ++quiet_calls; });
  EXPECT_EQ(io.wait_until(now()), 0);

  busy.put('a');
  EXPECT_EQ(io.wait_until(now()), 1);
  EXPECT_EQ(heard, "a");
  EXPECT_EQ(quiet_calls, 0);
  // Read to the end: nothing is left to handle.
  EXPECT_EQ(io.wait_until(now()), 0);
  EXPECT_EQ(heard, "a");
}

TEST(IoWait, AFreedOwnersSourceAndOneWithoutADescriptorAreLeftAlone) {
  SceneTree tree(std::make_unique<ManualClock>());
  IoWait& io = IoWait::of(tree);
  Pipe p;
  p.put('x');
  int owned_calls = 0, asked = 0;
  auto owner = std::make_unique<Node>("Owner");
  io.watch(owner.get(), [&] { return IoInterest{p.read_end, false}; }, [&] { ++owned_calls; });
  io.watch(nullptr, [&] {
    ++asked;
    return IoInterest{};
  }, [] { FAIL() << "a source without a descriptor was handled"; });
  owner.reset();
  EXPECT_EQ(io.wait_until(now()), 0);
  EXPECT_EQ(owned_calls, 0);
  EXPECT_EQ(asked, 1);  // asked again before every wait, as its socket may have come
}

TEST(IoWait, ASourceThatWantsToWriteIsHandledWhenItsDescriptorTakesBytes) {
  SceneTree tree(std::make_unique<ManualClock>());
  IoWait& io = IoWait::of(tree);
  Pipe p;
  bool wants = false;
  int calls = 0;
  io.watch(nullptr, [&] { return IoInterest{p.write_end, wants}; }, [&] {
    ++calls;
    wants = false;  // what it had to write is written
  });
  EXPECT_EQ(io.wait_until(now()), 0);
  wants = true;
  EXPECT_EQ(io.wait_until(now()), 1);
  EXPECT_EQ(calls, 1);
}

TEST(IoWait, AHandlerMayAddASource) {
  SceneTree tree(std::make_unique<ManualClock>());
  IoWait& io = IoWait::of(tree);
  Pipe first, second;
  first.put('1');
  second.put('2');
  std::string heard;
  io.watch(nullptr, [&] { return IoInterest{first.read_end, false}; }, [&] {
    heard += first.take();
    for (int i = 0; i < 32; ++i)  // enough to move the watches in memory
      io.watch(nullptr, [] { return IoInterest{}; }, [] {});
    io.watch(nullptr, [&] { return IoInterest{second.read_end, false}; }, [&] { heard += second.take(); });
  });
  EXPECT_EQ(io.wait_until(now()), 1);
  EXPECT_EQ(io.wait_until(now()), 1);
  EXPECT_EQ(heard, "12");
}

TEST(IoWait, AnUncappedMainLoopStillHandlesWorkThatArrivedEachFrame) {
  SceneTree tree(std::make_unique<ManualClock>());
  Pipe hub;
  std::string heard;
  IoWait::of(tree).watch(tree.root(), [&] { return IoInterest{hub.read_end, false}; }, [&] { heard += hub.take(); });
  MainLoopOptions loop;
  loop.target_fps = 0.0;  // no cap: no frame waits for its time
  int frames = 0;
  loop.after_frame = [&] {
    ++frames;
    if (frames <= 3) hub.put(char('a' + frames - 1));
    if (frames == 4) tree.quit(3);
    return true;
  };
  EXPECT_EQ(run_main_loop(tree, loop), 3);
  EXPECT_EQ(frames, 4);
  EXPECT_EQ(heard, "abc");
}
