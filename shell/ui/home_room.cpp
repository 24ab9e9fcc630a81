// The Room tab: what the room frame offers in each state, the forget
// confirmation by a second pinch and the gaze-held table probe.
#include <cstdio>

#include "engine/core/scene_tree.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/core/scene_view.h"
#include "shell/room/room.h"
#include "shell/ui/home_sheet.h"

namespace orv::shell {

using namespace home;

namespace {

// The pattern must take a string and then a long long, in that order. Output beyond 159 bytes is
// cut off.
std::string format(const char* pattern, const std::string& a, long long n) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a.c_str(), n);
  return text;
}

std::string forget_label(int seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "Pinch again to Forget Room (%ds)", seconds);
  return text;
}

// Tiles count only while the room is locked; without a lock or a mesh the result is 0.
int installed_tiles(const Room& r) {
  const MeshCollision* mesh = r.mesh();
  return r.locked() && mesh ? int(mesh->tiles().size()) : 0;
}

}  // namespace

std::string HomeSheet::room_label() const {
  const Room* r = room();
  if (!r) return "Unmapped";
  if (r->locked()) return "Locked";
  return r->mapping_enabled() ? "Searching" : "Unmapped";
}

// Gathers the state that the room pages draw from, so what a page shows and what is pushed here
// should be changed together. The seconds left are included, which makes the record differ each
// second while the forget button counts down.
void HomeSheet::room_values(Record& values) const {
  const Room* r = room();
  if (!r) return;
  values.push_back(r->room_prompt());
  values.push_back(r->mapping_enabled());
  values.push_back(r->show_room());
  values.push_back(r->room_occlusion());
  values.push_back(r->mesh_available());
  values.push_back(r->mesh_finished());
  values.push_back(installed_tiles(*r));
  values.push_back(forget_.seconds_left(tree()->now_ms()));
  if (r->is_pcvr()) values.push_back(r->pcvr_archive_stats().first);
}

// ---- Pages -----------------------------------------------------------------------------------

void HomeSheet::list_room(SheetPage& page) const {
  const Room* r = room();
  // The view name alone is not enough: once alignment has ended, this falls through to the main
  // page even if view_ still says "Align Room".
  if (view_ == "Align Room" && r && r->pcvr_aligning()) {
    page.caption("Pinch in space and drag to move the room.");
    page.caption("Pinch with both hands to move and turn.");
    page.pair(SheetPage::control("pcvr_reset", "Reset"),
              SheetPage::control("back_room", "Done", ButtonStyle::Primary));
    return;
  }
  if (view_ == "Table Setup") {
    page.pair(SheetPage::control("set_table", "Set Table Surface"),
              SheetPage::control("cancel_table", "Cancel Table Setup"));
    page.row("back_room", "Back to Room");
    return;
  }
  list_room_main(page);
}

void HomeSheet::list_room_main(SheetPage& page) const {
  const Room* r = room();
  if (!r) return;
  const bool locked = r->locked();
  // The caption takes the status style only while locked. The tile count is 0 in the other states.
  page.caption(format("%s \u00b7 %lld active tiles", room_label(), installed_tiles(*r)), locked);
  if (locked)
    page.pair(SheetPage::control("room_occlusion", "Room Occlusion", ButtonStyle::Switch, r->room_occlusion()),
              SheetPage::control("show_room", "Show Room Wire", ButtonStyle::Switch, r->show_room()));
  page.row("mapping", "Room Mapping", ButtonStyle::Switch, r->mapping_enabled());
  // A PCVR room gets neither scan, table nor forget controls: both paths through this block
  // return.
  if (r->is_pcvr()) {
    if (!locked) return;
    // Alignment is offered only when the first archive figure is above zero. Until then a caption
    // tells whether a mesh is available and still loading.
    if (r->pcvr_archive_stats().first > 0)
      page.row("pcvr_align", "Align Room", ButtonStyle::Switch, r->pcvr_aligning());
    else
      page.caption(r->mesh_available() ? "Loading saved room\u2026" : "Saved room mesh unavailable");
    return;
  }
  if (locked) {
    const bool finished = r->mesh_finished();
    const bool table = !r->mesh_available();
    // Without an available mesh a third slot is made for table setup. Positions are fixed: a
    // finished mesh leaves slots[1] empty, and Table Setup stays in slots[2].
    const std::vector<Rect> slots = page.slots(table ? 3 : 2, ROW, GUTTER);
    ButtonPlan capture = SheetPage::control("room_capture", finished ? "Scan More" : "Finish Room", ButtonStyle::Primary);
    capture.rect = slots[0];
    page.add(capture);
    if (!finished) {
      ButtonPlan refresh = SheetPage::control("refresh_mesh", "Refresh Room");
      refresh.rect = slots[1];
      page.add(refresh);
    }
    if (table) {
      ButtonPlan setup = SheetPage::control("table_options", "Table Setup");
      setup.rect = slots[2];
      page.add(setup);
    }
    // Neither slots nor add moves the cursor, so the row is closed by hand here.
    page.advance(ROW);
  } else if (r->mapping_enabled()) {
    // The label follows the same state test as the retry_room action, which locks with "auto" in
    // NeedQr and with "qr" otherwise. Change both together.
    page.row("retry_room", r->state() == RoomState::NeedQr ? "Retry Lock" : "Show QR", ButtonStyle::Primary);
    page.caption(r->room_prompt());
  }
  if (locked || r->provisional()) {
    // One reading of the clock serves both the armed test and the label, so an armed button shows
    // at least 1 second.
    const std::int64_t now = tree()->now_ms();
    const bool armed = forget_.armed(now, r->room_id());
    // Pins the button to the bottom whatever was listed above. In a locked room the caption, two
    // switch rows and slot row take the cursor from 66 to 86, 139, 192 and 245, which still leaves
    // it clear of 292.
    page.y = BOTTOM_ROW;
    page.row("forget_mesh",
             armed ? forget_label(forget_.seconds_left(now)) : "Forget Saved Room",
             ButtonStyle::Danger, armed);
  }
}

// ---- Actions -------------------------------------------------------------------------------------

bool HomeSheet::act_room(const std::string& key, Hand hand) {
  // Returns true when the key belongs to the room and false for an unknown key or when there is no
  // room. Branches that fall out of the chain share the rebuild at the end; those that return
  // early skip it.
  Room* r = room();
  if (!r) return false;
  if (key == "room_occlusion") {
    r->set_room_occlusion(!r->room_occlusion());
  } else if (key == "show_room") {
    r->set_show_room(!r->show_room());
  } else if (key == "mapping") {
    // A failed save is only reported. The rebuild still runs and draws the switch from the value
    // the room now holds.
    if (r->set_mapping_enabled(!r->mapping_enabled()) != Error::Ok) toast("Could not save the room mapping setting");
  } else if (key == "pcvr_align") {
    // The view changes only after the room accepts alignment, since the align page is listed only
    // while the room is aligning.
    if (r->set_pcvr_aligning(true) == Error::Ok) view_ = "Align Room";
  } else if (key == "pcvr_reset") {
    if (r->reset_pcvr_alignment() != Error::Ok) toast(Room::ALIGNMENT_NOT_RESET);
    return true;
  } else if (key == "back_room") {
    show_tab(Tab::Room);
    return true;
  } else if (key == "room_capture") {
    // Repeats the test that chose the button's label, so "Scan More" and "Finish Room" each do
    // what they say.
    if (r->mesh_finished())
      r->scan_more_mesh();
    else
      (void)r->finish_mesh();
  } else if (key == "refresh_mesh") {
    r->refresh_mesh();
    return true;
  } else if (key == "table_options") {
    view_ = "Table Setup";
  } else if (key == "retry_room") {
    r->lock(r->state() == RoomState::NeedQr ? "auto" : "qr");
  } else if (key == "forget_mesh") {
    forget_tap(hand);
    return true;
  } else if (key == "set_table") {
    start_table_probe();
    return true;
  } else if (key == "cancel_table") {
    dismiss();
    // Stopping the probe makes its next step Idle, so no miss is reported after the user has
    // cancelled.
    probe_.stop();
    // The room's own touch-driven setup ends too.
    (void)r->set_table_at_gaze(Vec2(1.0f, 1.0f), -1.0);
    toast("Table setup cancelled");
    return true;
  } else {
    return false;
  }
  rebuild();
  return true;
}

// ---- Forget confirmation -----------------------------------------------------------------------------

void HomeSheet::forget_tap(Hand hand) {
  Room* r = room();
  if (!r) return;
  // The room may have lost its lock since the button was drawn. Any pending confirmation is then
  // dropped and the page redrawn, which removes the button.
  if (!r->locked() && !r->provisional()) {
    forget_.disarm();
    rebuild();
    return;
  }
  // The room id goes along with the tap, so a confirmation armed in one room cannot remove
  // another. An ignored tap changes nothing and needs no redraw.
  const ForgetConfirm::Tap tap = forget_.tap(hand, tree()->now_ms(), r->room_id());
  if (tap == ForgetConfirm::Tap::Ignored) return;
  if (tap == ForgetConfirm::Tap::Confirmed) toast(r->forget_mesh() ? "Saved room removed" : "Could not remove the saved room");
  rebuild();
}

// Does not redraw, unlike expire_forget, so a visible countdown label stays until the next
// rebuild.
void HomeSheet::disarm_forget() { forget_.disarm(); }

void HomeSheet::expire_forget() {
  // The deadline stays nonzero after it has passed, so active still holds here until the disarm
  // below. That gives a single rebuild to restore the plain label, also when the room has gone or
  // its id has changed.
  if (!forget_.active()) return;
  const Room* r = room();
  if (r && forget_.armed(tree()->now_ms(), r->room_id())) return;
  forget_.disarm();
  rebuild();
}

void HomeSheet::finish_alignment() {
  Room* r = room();
  // Does nothing unless alignment is on, so it may be called at any time. The error is checked
  // when alignment is switched off.
  if (r && r->pcvr_aligning() && r->set_pcvr_aligning(false) != Error::Ok) toast(Room::ALIGNMENT_NOT_SAVED);
}

// ---- The table probe -----------------------------------------------------------------------------------

void HomeSheet::start_table_probe() {
  const Room* r = room();
  // The probe serves rooms without an available mesh, the same condition under which Table Setup
  // is offered.
  if (!r || r->mesh_available()) return;
  dismiss();
  probe_.start(tree()->now_ms());
  if (SceneView* s = scene()) s->toast("Look at the tabletop and hold your aim steady", 8.0);
  start_step();
}

bool HomeSheet::cancel_table() { return probe_.stop(); }

void HomeSheet::step_table_probe() {
  const std::int64_t now = tree()->now_ms();
  // The probe decides the timing, so this can be called each frame: the room is asked for a
  // candidate only when a look is due, at most every 150 ms.
  switch (probe_.due(now)) {
    case TableProbe::Step::Idle:
    case TableProbe::Step::Wait: return;
    case TableProbe::Step::Missed: toast(Room::TABLE_MISS); return;
    case TableProbe::Step::Look: break;
  }
  const TableProbe::Result result = probe_.seen(now, table_candidate());
  // Not held long enough yet, or no candidate; the probe keeps running and looks again later.
  if (!result.saved) return;
  Room* r = room();
  if (!r) return;
  // The probe stopped itself when it returned the table, so a failed save shows the room's message
  // and is not retried.
  const Record saved = r->save_table(result.table.centre, result.table.half);
  toast(rec::get_bool(saved, "ok") ? "Table saved" : rec::get_string(saved, "msg"));
}

std::optional<TableCandidateSeen> HomeSheet::table_candidate() const {
  const Room* r = room();
  if (!r) return std::nullopt;
  const std::optional<TableCandidate> c = r->table_candidate(r->table_ray());
  // No candidate is passed on as an answer too, because it makes the probe start its hold again.
  if (!c) return std::nullopt;
  return TableCandidateSeen{c->center, c->half};
}

}  // namespace orv::shell
