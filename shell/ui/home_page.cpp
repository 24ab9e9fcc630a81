/*
 * Maps rail names and launcher keys to tabs, lays out page controls on a millimetre canvas, and
 * holds the blocking rules and timers that the sheet consults. SheetPage works as a cursor: rows,
 * pairs, segments and captions are placed at y and then move it down, so the order of calls is the
 * layout. ForgetConfirm and TableProbe are small state machines that take the time in milliseconds
 * from their caller, and in both a zero deadline means idle.
 */
#include "shell/ui/home_page.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

namespace orv::shell::home {

namespace {

bool same_letters(std::string_view a, std::string_view b) {
  // The size test must come first, because std::equal here reads b for as long as a lasts. The
  // casts keep std::tolower defined for bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Indexes by enum value, so TABS and TITLES must keep the order of Tab.
std::string_view tab_name(Tab tab) { return TABS[std::size_t(tab)]; }
std::string_view tab_title(Tab tab) { return TITLES[std::size_t(tab)]; }

std::optional<Tab> tab_named(std::string_view name) {
  // Only this alias ignores case. The loop below compares exactly, so "tools" gives none.
  if (same_letters(name, "diagnostics")) return Tab::Tools;
  for (std::size_t i = 0; i < TABS.size(); ++i)
    if (TABS[i] == name) return Tab(i);
  return std::nullopt;
}

std::optional<Tab> bloom_tab(std::string_view key) {
  if (key == "create") return Tab::Create;
  if (key == "controls" || key == "home" || key == "room") return Tab::Room;
  if (key == "settings") return Tab::Display;
  if (key == "diagnostics" || key == "tools") return Tab::Tools;
  return std::nullopt;
}

// Canvas point (257, 174) is the local origin and y flips to point up: (166, 66) becomes (-0.091,
// 0.108) in metres.
Vec3 canvas_point(float x, float y, float z) { return Vec3((x - 257.0f) / 1000.0f, -(y - 174.0f) / 1000.0f, z); }

// ---- SheetPage ---------------------------------------------------------------------------

void SheetPage::caption(const std::string& text, bool status) {
  // An empty text is not listed but still moves the cursor by 20, so whatever follows keeps its
  // place.
  if (!text.empty()) captions.push_back({text, y + CAPTION_STEP * 0.5f, status});
  y += CAPTION_STEP;
}

ButtonPlan SheetPage::control(std::string key, std::string label, ButtonStyle style, bool selected) {
  ButtonPlan b;
  b.key = std::move(key);
  b.label = std::move(label);
  b.style = style;
  b.selected = selected;
  return b;
}

void SheetPage::row(std::string key, std::string label, ButtonStyle style, bool selected) {
  ButtonPlan b = control(std::move(key), std::move(label), style, selected);
  b.rect = {X, y, WIDTH, ROW};
  add(std::move(b));
  advance(ROW);
}

void SheetPage::pair(ButtonPlan left, ButtonPlan right) {
  left.rect = {X, y, HALF, ROW};
  right.rect = {X + HALF + GUTTER, y, HALF, ROW};
  add(std::move(left));
  add(std::move(right));
  advance(ROW);
}

// Leaves the cursor alone, so the caller must advance after filling the slots. Three slots with a
// gap of 9 are (324 - 18) / 3 = 102 wide and start at x 166, 277 and 388.
std::vector<Rect> SheetPage::slots(int n, float height, float gap) const {
  std::vector<Rect> out;
  const float w = (WIDTH - gap * float(n - 1)) / float(n);
  for (int i = 0; i < n; ++i) out.push_back({X + float(i) * (w + gap), y, w, height});
  return out;
}

void SheetPage::segments(const std::string& title, const std::string& setting, const std::vector<std::string>& values,
                         const std::vector<std::string>& labels, const std::string& current) {
  std::string upper = title;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  caption(upper);
  wells.push_back({{X, y, WIDTH, ROW}, ROW * 0.5f});
  const float inset = 3.0f;
  // The inset is taken off both ends before dividing, so four values get (324 - 6) / 4 = 79.5 each
  // and touch one another inside the well.
  const float w = (WIDTH - inset * 2.0f) / float(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    ButtonPlan b = control(setting + ":" + values[i], i < labels.size() ? labels[i] : values[i], ButtonStyle::Segment,
                           values[i] == current);
    b.rect = {X + inset + float(i) * w, y + inset, w, ROW - inset * 2.0f};
    add(std::move(b));
  }
  advance(ROW);
}

const ButtonPlan* SheetPage::find(std::string_view key) const {
  // The pointer refers into buttons, so a later add may invalidate it.
  for (const ButtonPlan& b : buttons)
    if (b.key == key) return &b;
  return nullptr;
}

// ---- Blocking rules ------------------------------------------------------------------------

std::string action_blocked(std::string_view key, const Conditions& c) {
  const bool ready_room = c.locked && c.scene_ready;
  if (key == "Grovik" && !ready_room && !c.terminal_configured)
    return "No session terminal address. Open it in Browser or configure Grovik.";
  if (key == "voice_app" && !c.session) return "Creating an app by voice needs a hub connection.";
  if (key == "voice_app" && !c.locked) return "Lock the room before creating an app.";
  // Both companion rules apply only while it is off, so a running companion can still be switched
  // off after the room or scene is lost.
  if (key == "companion" && !c.companion_on && !c.locked)
    return "Companion needs a tracked room. Open Settings \u2192 Room to resume mapping.";
  if (key == "companion" && !c.companion_on && !c.scene_ready)
    return "Companion needs the hub connection and saved scene.";
  const bool room_action = std::find(ROOM_ACTIONS.begin(), ROOM_ACTIONS.end(), key) != ROOM_ACTIONS.end() ||
                           key.starts_with("primitive:");
  if (room_action && !c.locked) return "Needs a tracked room. Open Settings \u2192 Room to enable or resume mapping.";
  if (room_action && !c.scene_ready) return "Needs the hub and saved scene. Try again when connected.";
  return "";
}

// ---- ForgetConfirm -------------------------------------------------------------------------

int ForgetConfirm::seconds_left(std::int64_t now) const {
  const std::int64_t left = deadline_ - now;
  // Adding 999 rounds up: 4000 ms left gives 4, 3001 also gives 4, and 1 gives 1.
  return left <= 0 ? 0 : int((left + 999) / 1000);
}

ForgetConfirm::Tap ForgetConfirm::tap(Hand hand, std::int64_t now, const std::string& room) {
  // Only the hand that armed can confirm, and the other hand leaves the deadline as it was. An
  // expired deadline or another room counts as unarmed, so that tap starts a new 4000 ms window
  // instead of confirming.
  if (armed(now, room)) {
    if (hand != hand_) return Tap::Ignored;
    disarm();
    return Tap::Confirmed;
  }
  deadline_ = now + FORGET_MS;
  hand_ = hand;
  room_ = room;
  return Tap::Armed;
}

// ---- TableProbe ----------------------------------------------------------------------------

void TableProbe::start(std::int64_t now) {
  end_ = now + DURATION_MS;
  next_look_ = now + FIRST_LOOK_MS;
  centre_.reset();
  since_ = 0;
}

bool TableProbe::stop() {
  const bool ran = running();
  end_ = 0;
  centre_.reset();
  return ran;
}

TableProbe::Step TableProbe::due(std::int64_t now) {
  if (!running()) return Step::Idle;
  if (now >= end_) {
    // Stopping before the miss is returned makes it a single report; the next call gets Idle.
    stop();
    return Step::Missed;
  }
  if (now < next_look_) return Step::Wait;
  next_look_ = now + LOOK_EVERY_MS;
  return Step::Look;
}

TableProbe::Result TableProbe::seen(std::int64_t now, const std::optional<TableCandidateSeen>& candidate) {
  if (!candidate) {
    centre_.reset();
    return {};
  }
  // The distance is measured from the first sighting, not the previous one, so slow drift beyond
  // 0.075 also restarts the hold.
  if (!centre_ || length(candidate->centre - *centre_) > WANDER) {
    centre_ = candidate->centre;
    since_ = now;
    return {};
  }
  // With looks at 750, 900, 1050 and 1200 ms on one steady candidate, the fourth reaches the 450
  // ms hold and is returned for saving.
  if (now - since_ < HOLD_MS) return {};
  stop();
  return {true, *candidate};
}

std::string layout_name(std::int64_t unix_ms) {
  const std::time_t seconds = std::time_t(unix_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "Layout %04d-%02d-%02d %02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(unix_ms % 1000));
  return text;
}

}  // namespace orv::shell::home
