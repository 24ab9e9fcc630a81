// The Create tab: shapes, voice apps, the apps wall and saved layouts. It
// does nothing itself; every control becomes a hub event or command.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/net/http_request.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/camera.h"
#include "shell/core/link.h"
#include "shell/core/zmp.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "shell/ui/home_sheet.h"

namespace orv::shell {

using namespace home;

namespace {

// Used twice in `drop_pose`, as the height kept above a surface and as how far below the point the
// ray reaches.
constexpr float kClearance = 0.075f + 0.04f;

// An entry that is not a string is labelled with its JSON text, so it can still be listed and
// opened.
std::string layout_label(const Record& entry) { return entry.is_string() ? entry.get<std::string>() : rec::dump(entry); }

// "wss://" and "ws://" become "https://" and "http://", whatever their case.
std::string http_address(const std::string& hub) {
  // The lowered copy serves only to recognise the scheme. The rest is cut from the original, so
  // the case of the path is kept.
  std::string lower = hub;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (lower.starts_with("wss://")) return "https://" + hub.substr(6);
  if (lower.starts_with("ws://")) return "http://" + hub.substr(5);
  return hub;
}

// Works byte by byte: a space becomes %20 and a two-byte UTF-8 letter becomes two escapes. The
// unsigned char matters, since a negative value would index outside `hex`.
std::string uri_encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

ButtonPlan primitive(const std::string& kind, const std::string& label, bool icon) {
  // `act_create` cuts the kind back out after the ten characters of "primitive:", so prefix and
  // offset must change together.
  ButtonPlan b = SheetPage::control("primitive:" + kind, label, ButtonStyle::Primitive);
  if (icon) b.icon = kind;
  return b;
}

}  // namespace

// ---- Pages -----------------------------------------------------------------------------------

void HomeSheet::list_create(SheetPage& page) const {
  if (view_ == "Primitives") {
    const std::vector<Rect> slots = page.slots(3, 48.0f, GUTTER);
    page.wells.push_back({{X - 6.0f, page.y - 6.0f, WIDTH + 12.0f, 60.0f}, 18.0f});
    const char* kinds[] = {"text", "cylinder", "capsule"};
    const char* labels[] = {"Text", "Cylinder", "Capsule"};
    for (int i = 0; i < 3; ++i) {
      ButtonPlan b = primitive(kinds[i], labels[i], false);
      b.rect = slots[std::size_t(i)];
      page.add(std::move(b));
    }
    // Jumps to the fixed bottom row, so the Back button stays put however much is above it.
    page.y = BOTTOM_ROW;
    page.row("back_create", "Back to Create");
    return;
  }
  if (view_ == "Layouts") {
    page.caption(layouts_status_);
    const int first = layout_page_ * PAGE_SIZE;
    const int count = int(layouts_.size());
    // The key holds the index in the whole list and not the place on the page, because
    // `act_create` uses it directly on `layouts_`.
    for (int i = first; i < std::min(count, first + PAGE_SIZE); ++i)
      page.row("layout:" + std::to_string(i), layout_label(layouts_[std::size_t(i)]));
    page.y = BOTTOM_ROW;
    std::vector<ButtonPlan> bottom;
    if (layout_page_ > 0) bottom.push_back(SheetPage::control("prev", "\u2039 Previous"));
    // A list that ends exactly with this page gets no Next button.
    if (first + PAGE_SIZE < count) bottom.push_back(SheetPage::control("next", "Next \u203a"));
    bottom.push_back(SheetPage::control("back_create", "Back to Create"));
    // One to three buttons share the row, so the slots are worked out after the list of buttons is
    // complete.
    const std::vector<Rect> slots = page.slots(int(bottom.size()), ROW, GUTTER);
    for (std::size_t i = 0; i < bottom.size(); ++i) {
      bottom[i].rect = slots[i];
      page.add(std::move(bottom[i]));
    }
    return;
  }
  page.pair(SheetPage::control("voice_app", "+ Create App (Voice)", ButtonStyle::Primary),
            SheetPage::control("pin_apps", "Pin Apps to Wall"));
  page.caption("QUICK CREATE");
  page.wells.push_back({{X - 6.0f, page.y - 6.0f, WIDTH + 12.0f, 60.0f}, 18.0f});
  const std::vector<Rect> slots = page.slots(4, 48.0f, GUTTER);
  const char* kinds[] = {"box", "sphere", "ring", "light"};
  const char* labels[] = {"Cube", "Sphere", "Ring", "Light"};
  for (int i = 0; i < 4; ++i) {
    ButtonPlan b = primitive(kinds[i], labels[i], true);
    b.rect = slots[std::size_t(i)];
    page.add(std::move(b));
  }
  // Moves past the 48 high buttons and the 6 that the well reaches below them.
  page.advance(48.0f + 6.0f);
  page.caption("SAVED LAYOUTS");
  page.wells.push_back({{X - 6.0f, page.y - 6.0f, WIDTH + 12.0f, ROW * 2.0f + GUTTER + 12.0f}, 18.0f});
  page.pair(SheetPage::control("save_layout", "Save Current Layout"),
            SheetPage::control("load_layouts", "Load Saved Layouts"));
  page.pair(SheetPage::control("clear", "Clear Things", ButtonStyle::Amber),
            SheetPage::control("more_primitives", "More Primitives"));
}

// ---- Actions ---------------------------------------------------------------------------------

bool HomeSheet::act_create(const std::string& key, Hand hand) {
  // True means the key was handled here, even if sending failed; false is left for unknown keys
  // and layout indexes that do not fit. The sheet is dismissed only after a successful send, so
  // after a failure it stays open for another try.
  if (key == "voice_app") {
    Pointer* p = pointer();
    if (p && p->toggle_gesture_talk(hand)) dismiss();
    return true;
  }
  if (key == "pin_apps") {
    if (send_menu_say("show my Orvane apps on this wall")) dismiss();
    return true;
  }
  if (key == "save_layout") {
    const auto unix_ms = std::int64_t(std::llround(tree()->clock().unix_time() * 1000.0));
    if (send_menu_say("save this layout as " + layout_name(unix_ms))) dismiss();
    return true;
  }
  if (key == "load_layouts") {
    // Set before the fetch, because `list_layouts` rebuilds the page from it and `layouts_listed`
    // drops a reply for any other view.
    view_ = "Layouts";
    list_layouts();
    return true;
  }
  if (key == "more_primitives") {
    view_ = "Primitives";
    rebuild();
    return true;
  }
  if (key == "back_create") {
    show_tab(Tab::Create);
    return true;
  }
  if (key == "clear") {
    if (send_app_event("clear", nullptr)) dismiss();
    return true;
  }
  if (key == "prev" || key == "next") {
    // Only the lower end is held here; the upper one rests on `list_create` offering Next only
    // when more entries follow.
    layout_page_ = std::max(0, layout_page_ + (key == "next" ? 1 : -1));
    rebuild();
    return true;
  }
  if (key.starts_with("layout:")) {
    const std::string index = key.substr(7);
    const bool digits = !index.empty() && std::all_of(index.begin(), index.end(), [](unsigned char c) { return std::isdigit(c); });
    // At most nine digits means `std::stoul` cannot overflow, and the digits test means it cannot
    // throw on other text. The size test refuses a key from a longer list than the present one.
    if (!digits || index.size() > 9 || std::stoul(index) >= layouts_.size()) return false;
    if (send_app_event("layout.open", layouts_[std::stoul(index)])) dismiss();
    return true;
  }
  if (key.starts_with("primitive:")) {
    const std::string kind = key.substr(10);
    // Rings and lights are asked for in words and text is an event without a pose. The remaining
    // kinds are placed by `create_primitive`, and like text they leave the sheet open.
    if (kind == "ring" || kind == "light") {
      if (send_menu_say("make a " + kind)) dismiss();
    } else if (kind == "text") {
      (void)send_app_event("create", "text");
    } else {
      create_primitive(kind);
    }
    return true;
  }
  return false;
}

std::optional<Transform3D> HomeSheet::drop_pose() const {
  const Camera* cam = camera();
  if (!cam || !tree()) return std::nullopt;
  const Transform3D head = cam->global_transform();
  Vec3 forward = -head.basis[2];
  forward.y = 0.0f;
  // Looking straight up or down leaves almost nothing after flattening. Up crossed with the head's
  // right axis still gives the way ahead: with right at +x it is -z.
  if (length(forward) < 0.01f) forward = glm::cross(Vec3(0.0f, 1.0f, 0.0f), head.basis[0]);
  forward = normalized(forward);
  // Half a unit ahead and 0.35 below the head. For a head at 1.6 the point is at 1.25, and the ray
  // runs from 1.95 down to 1.135.
  Vec3 point = head.origin + forward * 0.5f - Vec3(0.0f, 0.35f, 0.0f);
  RayQuery q;
  q.from = point + Vec3(0.0f, 0.7f, 0.0f);
  q.to = point - Vec3(0.0f, kClearance, 0.0f);
  q.mask = 1;
  q.collide_with_bodies = true;
  // Only surfaces facing mostly upwards count, so a wall does not move the point. The maximum can
  // raise it but not lower it: a table at 1.2 lifts 1.25 to 1.315.
  if (std::optional<RayHit> hit = PhysicsWorld::of(*tree()).cast_ray(q); hit && hit->normal.y > 0.5f)
    point.y = std::max(point.y, hit->position.y + kClearance);
  return Transform3D(Basis::looking_at(forward), point);
}

void HomeSheet::create_primitive(const std::string& kind) {
  // The pose is worked out in world space and sent in room space, so without a camera or a room
  // nothing is sent.
  const std::optional<Transform3D> pose = drop_pose();
  const Room* r = room();
  if (!pose || !r) return;
  (void)send_app_event("create", Record{{"type", kind}, {"pose", ZMP::pose(r->world_to_room(*pose))}});
}

// ---- The layouts fetch -----------------------------------------------------------------------------

void HomeSheet::list_layouts() {
  // The old entries go first, so while loading no layout key can match one of them.
  layouts_ = Record::array();
  layout_page_ = 0;
  layouts_status_ = "Loading layouts\u2026";
  Link* l = link();
  const Room* r = room();
  if (l && l->scene_ready() && r) {
    std::string url = http_address(l->hub_url());
    // Joins with "&" when the hub address already has a query.
    url += url.find('?') != std::string::npos ? "&" : "?";
    url += "home=layouts&room=" + uri_encoded(r->room_id());
    // Drops a fetch still under way before the request object is used again.
    request_->cancel();
    // Kept both as the bearer token and as the mark by which `layouts_listed` recognises its
    // reply.
    request_session_ = l->session();
    if (request_->request(url, {"Authorization: Bearer " + request_session_}) != Error::Ok) {
      request_session_.clear();
      layouts_status_ = "Layouts unavailable";
    }
  } else {
    layouts_status_ = "Room is loading";
  }
  rebuild();
}

void HomeSheet::layouts_listed(const HttpResponse& response) {
  const Link* l = link();
  // A reply counts only if the sheet is open on this view and the link still has the session that
  // asked. One that comes after a reconnect with a new session is dropped without touching the
  // page.
  const bool current = view_ == "Layouts" && open_ && l && !request_session_.empty() &&
                       l->session() == request_session_;
  // Cleared after the comparison and before the return, so one request can be answered only once.
  request_session_.clear();
  if (!current) return;
  std::optional<Record> body;
  // A failed transfer, another status, bad JSON and a wrong shape all leave the test below false
  // and end in the same message.
  if (response.transferred() && response.status == 200) body = rec::parse(response.body);
  if (body && body->is_object() && body->contains("layouts") && (*body)["layouts"].is_array()) {
    layouts_ = (*body)["layouts"];
    layouts_status_ = layouts_.empty() ? "No saved layouts" : "";
  } else {
    layouts_ = Record::array();
    layouts_status_ = "Layouts unavailable";
  }
  rebuild();
}

void HomeSheet::cancel_layouts() {
  if (request_) request_->cancel();
  // With the session empty, a reply that still arrives fails the check in `layouts_listed`.
  request_session_.clear();
}

}  // namespace orv::shell
