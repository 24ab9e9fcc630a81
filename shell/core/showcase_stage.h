#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/record.h"
#include "engine/core/task.h"

namespace orv {
class SceneTree;
}

namespace orv::shell {

class VoiceCommands;

// The names the stages go by: a hub-driven showcase by its op, the quote
// card and the advert rehearsal by the field of the "toast" op that drives
// them.
namespace stage_name {
inline constexpr const char* WALL = "showcase.wall";
inline constexpr const char* SITES = "showcase.sites";
inline constexpr const char* MATRIX = "showcase.matrix";
inline constexpr const char* SPLAT = "showcase.splat";
inline constexpr const char* QUOTE = "quote";
inline constexpr const char* REHEARSAL = "ad_control";
}  // namespace stage_name

// One showcase as the scene hosts it: the op that drives it, how it refuses
// while the hub did not grant it, and its close. The link hands a granted op
// record to `run`; what the stage makes of it is its own (its typed op).
class ShowcaseStage {
 public:
  virtual ~ShowcaseStage() = default;

  // "showcase.wall", ...: the op (and hello capability) that drives it.
  virtual std::string op_name() const = 0;
  // Whether the hello offers the op: a stage this machine cannot show, or
  // one no op of its own drives, is not offered and never granted.
  virtual bool offered() const { return true; }
  // The answer to its op while the welcome did not grant it: the whole
  // "msg", e.g. "Fun Mode is unavailable.".
  virtual std::string unavailable_text() const = 0;

  // The op record read and carried out: its op result.
  virtual Record run(const Record& op) = 0;
  // An op whose answer waits (a dive still being prepared) goes through
  // `run_later` instead, with the op's deadline (absolute monotonic ms).
  virtual bool answers_later(const Record& /*op*/) { return false; }
  virtual Task<Record> run_later(Record op, std::int64_t /*deadline*/) { co_return run(op); }

  // Closes it when it is open, and drops any step of it still pending
  // (a delayed planting, a timer); nothing otherwise. Called also while it
  // is closed.
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // Open and holding its ground: an opening that clashes with it is refused
  // rather than closing it (Fun Mode while switched on). Open by default.
  virtual bool engaged() const { return is_open(); }
  // The showcase's own node while it is open, else null.
  virtual Node* node() const { return nullptr; }
  // The voice commands it offers while open, or null.
  virtual VoiceCommands* voice_commands() const { return nullptr; }
  // Before and after another stage of that name closes (also when it was
  // not open): a stage that waits on it drops its pending steps.
  virtual void stage_closing(const std::string& /*name*/) {}
  virtual void stage_closed(const std::string& /*name*/) {}
  // After a replay of the room's scene: what the wearer may open next is
  // readied ahead (nothing by default).
  virtual void warm_up() {}
};

// What reading an op record gave a stage: its typed op, or the refusal text
// of the first bad field.
template <class Op>
struct StageRead {
  std::optional<Op> op;
  std::string refusal;

  static StageRead ok(Op op) { return StageRead{std::move(op), ""}; }
  static StageRead refuse(std::string why) { return StageRead{std::nullopt, std::move(why)}; }
};

// A stage whose op is read once into `Op`, then applied: nothing after
// `read` looks at the record again.
template <class Op>
class TypedShowcaseStage : public ShowcaseStage {
 public:
  virtual StageRead<Op> read(const Record& op) const = 0;
  virtual Record apply(const Op& op) = 0;

  Record run(const Record& record) override {
    StageRead<Op> read_op = read(record);
    if (!read_op.op) return Record{{"ok", false}, {"msg", read_op.refusal}};
    return apply(*read_op.op);
  }
};

// The stages of one tree, by name, and which opening closes which.
class StageRegistry : public Node {
 public:
  // One of the stages an opening clashes with: it is closed first, or,
  // with a refusal text, the opening is refused while it is engaged.
  struct Clash {
    std::string name;
    std::string refusal;
  };

  StageRegistry();

  // The tree's registry, or null.
  static StageRegistry* of(const SceneTree* tree);

  // Takes the stage; a second stage of a name replaces the first.
  ShowcaseStage& add(std::unique_ptr<ShowcaseStage> stage);
  template <class T>
  T& add(std::unique_ptr<T> stage) {
    T& held = *stage;
    add(std::unique_ptr<ShowcaseStage>(std::move(stage)));
    return held;
  }
  // The stage of that name, or null.
  ShowcaseStage* find(const std::string& name) const;
  template <class T>
  T* find_as(const std::string& name) const {
    return dynamic_cast<T*>(find(name));
  }
  // Every stage, in the order added.
  std::vector<ShowcaseStage*> stages() const;

  // What opening `opener` clashes with, in the order they are closed.
  // Built in: the hosting rules of the shell (see the constructor).
  const std::vector<Clash>& clashes(const std::string& opener) const;
  void set_clashes(const std::string& opener, std::vector<Clash> clashes);

  // Makes way for `stage`: refused (its text) while a clashing stage with a
  // refusal is engaged, changing nothing; else closes each clashing stage
  // in order, and answers "".
  std::string open(const ShowcaseStage& stage);
  // Closes one stage by name (nothing when there is none).
  void close(const std::string& name);
  // Closes every stage: those named in `first` in that order, then the rest
  // in the order added.
  void close_all(const std::vector<std::string>& first = {});
  // The voice commands of the open stages, in the order added.
  std::vector<VoiceCommands*> voice_commands() const;

 private:
  std::vector<std::unique_ptr<ShowcaseStage>> stages_;
  std::vector<std::pair<std::string, std::vector<Clash>>> clashes_;
};

}  // namespace orv::shell
