// What a launcher choice does, the tiles' active states, the creative
// unlock and the gesture recogniser's intents.
#include "engine/core/scene_tree.h"
#include "shell/companion/companion.h"
#include "shell/core/foley.h"
#include "shell/core/object_editor_card.h"
#include "shell/core/scene_view.h"
#include "shell/core/showcase_stage.h"
#include "shell/room/room.h"
#include "shell/ui/bloom.h"
#include "shell/core/rehearsal_host.h"

namespace orv::shell {

namespace {

// Ties a tile key to the window that the gallery preview opens for it.
struct PreviewEntry {
  std::string_view key;
  std::string_view caption;
  std::string_view page;  // after the gallery address; "" for the blank page
};

constexpr PreviewEntry kPreview[] = {{"create", "Flowers", "#play/flowers"},
                                     {"browser", "Browser", ""},
                                     {"companion", "Library", "#explore"},
                                     {"fun", "Black holes", "#play/black-holes"},
                                     {"settings", "Spirals", "#play/spiral"}};

// Gives null for a key outside the table, such as "close"; choose() then goes on with its ordinary
// handling.
const PreviewEntry* preview_entry(std::string_view key) {
  for (const PreviewEntry& e : kPreview)
    if (e.key == key) return &e;
  return nullptr;
}

}  // namespace

// Returns false without a sound when the launcher is closed or the key names no available tile.
// Past that check, gallery entries, toggles and adverts report whether their action went through;
// the remaining keys return true even when the sheet refuses.
bool Bloom::choose(std::string_view key_view, std::optional<Hand> hand) {
  // An owning copy, because flick_key_ is cleared below and a view into it would not survive that.
  const std::string key(key_view);
  if (!opened_ || !tiles_ || !tiles_->tile(key) || !available(key)) return false;
  cue(key == "close" ? "close" : "choose");
  SceneTree* t = tree();
  SceneView* scene = SceneView::of(t);
  if (flavour_ == BloomFlavour::GalleryPreview)
    if (const PreviewEntry* entry = preview_entry(key)) {
      close();
      // "fun" gives the gallery address followed by "#play/black-holes"; "browser" has an empty
      // page and so gives about:blank.
      const std::string url = entry->page.empty() ? "about:blank" : gallery_url(*t) + std::string(entry->page);
      return scene && scene->open_session_window(std::string(entry->caption), url);
    }
  // These two are switches, so the launcher stays open to show the new state. Dropping the held
  // pinch and its flick key keeps sample_flick() from making a second choice when the fingers
  // part.
  if (key == "companion" || key == "fun") {
    tiles_->start_ripple(key);
    held_ = nullptr;
    held_hand_.reset();
    flick_key_.clear();
    BloomHome* sheet = home();
    if (!sheet || !sheet->bloom_action(key, global_transform(), hand)) return false;
    // Must follow bloom_action(), since it reads the states which that action may have changed.
    refresh_active();
    return true;
  }
  // Taken before close(), so the sheet is placed from the pose the launcher had when the choice
  // was made.
  const Transform3D anchor = global_transform();
  close();
  if (auto it = ad_actions_.find(key); it != ad_actions_.end()) return choose_advert(key, it->second);
  if (key != "close")
    if (BloomHome* sheet = home()) (void)sheet->bloom_action(key, anchor, hand);
  return true;
}

void Bloom::cue(std::string_view key) const {
  SceneView* scene = SceneView::of(tree());
  if (Foley* bank = scene ? scene->foley() : nullptr) bank->cue(key);
}

void Bloom::hover_cue() const {
  SceneView* scene = SceneView::of(tree());
  if (Foley* bank = scene ? scene->foley() : nullptr) bank->hover();
}

// choose() has already closed the launcher by now, so a refusal is shown as a toast in the scene.
bool Bloom::choose_advert(const std::string& /*key*/, const std::string& action) {
  SceneTree* t = tree();
  RehearsalHost* host = t ? t->singleton<RehearsalHost>() : nullptr;
  if (!host) return false;
  const Record r = host->use_ad_shortcut(action);
  if (rec::get_bool(r, "ok")) return true;
  if (SceneView* scene = SceneView::of(t)) scene->toast(rec::get_string(r, "msg"), 3.0);
  return false;
}

// ---- Active states and the creative unlock ------------------------------------------------

std::pair<bool, bool> Bloom::active_pair() const {
  SceneTree* t = tree();
  const Companion* companion = t ? t->singleton<Companion>() : nullptr;
  const SceneView* scene = SceneView::of(t);
  // A missing companion or scene counts as switched off.
  return {companion && companion->enabled(), scene && scene->creative_mode()};
}

// Needs tiles_ to exist. The surge runs on the change from off to on; with no earlier pair
// recorded, creative mode counts as having been off, so a first refresh with it on also surges.
void Bloom::refresh_active() {
  const auto [companion, creative] = active_pair();
  const bool was_creative = seen_pair_ && seen_pair_->second;
  tiles_->set_active("companion", companion ? 1.0f : 0.0f);
  tiles_->set_active("fun", creative ? 1.0f : 0.0f);
  if (creative && !was_creative) tiles_->surge();
  const Room* room = tree() ? tree()->singleton<Room>() : nullptr;
  if (room && room->is_pcvr()) {
    // While creative mode is off, a fresh unlock keeps its "Creative Mode" caption: with
    // creative_unlocked_ set and was_creative false, nothing is rewritten. Once the mode has been
    // on and goes off, was_creative is true and the caption becomes "Work Mode", unless a reveal
    // is running or pending.
    const bool revealing = reveal_pending_ || tiles_->revealing();
    if (creative) tiles_->set_tile_label("fun", "Creative Mode");
    else if (!revealing && (was_creative || !creative_unlocked_)) tiles_->set_tile_label("fun", "Work Mode");
  }
  // Stored last, because the comparisons above need the pair from the previous refresh.
  seen_pair_ = std::make_pair(companion, creative);
}

// Takes effect once. Without tiles it returns before setting the flag, so a later call can still
// unlock.
void Bloom::unlock_creative() {
  if (creative_unlocked_ || !tiles_) return;
  creative_unlocked_ = true;
  tiles_->set_tile_label("fun", "Creative Mode");
  if (opened_) {
    tiles_->start_reveal();
    cue("bloom");
  } else {
    // The reveal is kept for later, as its clock does not advance while the launcher is closed.
    reveal_pending_ = true;
  }
}

// ---- Intents ----------------------------------------------------------------------------------

void Bloom::intent(const std::string& action, Hand hand) {
  if (action == "bloom") intent_bloom(hand);
  else if (action == "matrix_snap") intent_matrix_snap(hand);
  else if (action == "back") intent_back(hand);
  else if (action == "lock") intent_lock();
}

void Bloom::intent_bloom(Hand hand) {
  Pointer* p = pointer();
  const HandGestures::Sample* sample = p ? &p->gestures().sample(hand) : nullptr;
  if (!sample) {
    log(hand, "missing_sample");
    return;
  }
  // The gesture is reported as completed when toggle() accepts it; a refused one stays unreported.
  if (toggle(camera(), tree()->now_ms(), sample, hand)) p->gesture_completed.emit(hand, HandGestures::MIDDLE);
}

void Bloom::intent_matrix_snap(Hand hand) {
  SceneView* scene = SceneView::of(tree());
  Pointer* p = pointer();
  if (!scene || !p) return;
  const HandGestures::Sample& s = p->gestures().sample(hand);
  // Stays null when the hand is not tracked, so the stage receives no origin rather than a stale
  // point.
  Record origin = nullptr;
  if (s.valid) origin = Record::array({s.pinch_point.x, s.pinch_point.y, s.pinch_point.z});
  StageRegistry* stages = StageRegistry::of(tree());
  ShowcaseStage* fun = stages ? stages->find(stage_name::MATRIX) : nullptr;
  // The same gesture switches both ways: an engaged stage gets "off", an idle one "on". A stage
  // that isn't found yields a record shaped like a refusal, so one toast path serves both cases.
  const char* action = fun && fun->engaged() ? "off" : "on";
  const Record r = fun ? fun->run(Record{{"op", "showcase.matrix"}, {"action", action}, {"origin", origin}})
                       : Record{{"ok", false}, {"msg", "Fun Mode is unavailable."}};
  if (!rec::get_bool(r, "ok")) scene->toast(rec::get_string(r, "msg"), 3.0);
  else if (std::string_view(action) == "on") cue("snap");
}

// Undoes one layer per gesture, in the order launcher, sheet, table setup, shell tool.
// cancel_table() acts inside its own condition, so it must stay behind the sheet test. When
// nothing was left to undo, done is false and no completion is sent.
void Bloom::intent_back(Hand hand) {
  SceneView* scene = SceneView::of(tree());
  BloomHome* sheet = home();
  bool done = true;
  if (opened_) {
    close();
  } else if (sheet && sheet->sheet_open()) {
    sheet->dismiss();
  } else if (sheet && sheet->cancel_table()) {
    if (scene) scene->toast("Table setup cancelled", 3.0);
  } else {
    done = scene && scene->back_shell_tool();
  }
  if (done)
    if (Pointer* p = pointer()) p->gesture_completed.emit(hand, HandGestures::PINKY);
}

void Bloom::intent_lock() {
  const Pointer* p = pointer();
  const Room* room = tree() ? tree()->singleton<Room>() : nullptr;
  // Both the gestures and the room must be locked before the open edit cards are closed.
  if (!p || !p->gestures().locked || !room || !room->locked()) return;
  for (Node* n : tree()->nodes_in_group(EDIT_CARD_GROUP))
    if (auto* card = dynamic_cast<ObjectEditorCard*>(n)) card->close_card();
}

void Bloom::interrupted() {
  // The desktop has no tracked hands: a mouse that leaves the window
  // interrupts no gesture.
  if (const Pointer* p = pointer(); p && p->desktop()) return;
  // Unlike intent_back(), this clears the launcher, the sheet and the table setup in one go.
  close();
  if (BloomHome* sheet = home()) {
    sheet->dismiss();
    (void)sheet->cancel_table();
  }
}

}  // namespace orv::shell
