/*
 * Builds the scene bodies of hub things, applies later field changes to them, tells whether an
 * address is served by the hub, and downloads and shows pictures. A new body gets its pose first,
 * then its pause if the room still waits for support, then its grab child, and the caller receives
 * ownership. Loading a picture suspends between request and response, so the target node is
 * watched through a Ref and tested again before it is touched. Failures come back as texts.
 */
#include "shell/world/node_handler.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/assets/image_header.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/net/http_request.h"
#include "engine/net/url.h"
#include "engine/physics/collision_object.h"
#include "engine/render/image.h"
#include "shell/core/link.h"
#include "shell/core/room_view.h"
#include "shell/world/hand_grab.h"
#include "shell/world/world_thing.h"

namespace orv::shell {

std::unique_ptr<Node3D> NodeHandler::create(const HubThing& thing, const Transform3D& room_pose,
                                            std::shared_ptr<const Asset> asset, bool pending_model) {
  std::unique_ptr<CollisionObject> body = WorldThing::make(thing, std::move(asset), pending_model);
  if (!body) return nullptr;
  body->set_transform(room_pose);
  hold_for_support(body.get(), thing);
  body->add_child(std::make_unique<HandGrab>(thing.has_shape(ShapeType::Image)));
  return body;
}

void NodeHandler::hold_for_support(CollisionObject* body, const HubThing& thing) const {
  auto* rigid = dynamic_cast<RigidBody*>(body);
  const SceneTree* tree = host_ ? host_->tree() : nullptr;
  const RoomView* room = RoomView::of(tree);
  if (!rigid || !_wait_for_support || !room || !room->wait_for_drop_support()) return;
  // Only what the wearer made after the replay is lifted onto its support;
  // anything else waits where it was put.
  const Link* link = tree->singleton<Link>();
  if (link && link->scene_ready() && thing.owner == "wearer" && body->has_meta("primitive_width"))
    body->set_meta("create_drop", true);
  WorldThing::pause_for_room(rigid, true);
}

// Only the fields that are set are applied, so a change of text leaves material and visibility
// alone.
bool NodeHandler::update(Node3D* node, const ThingFields& changes) {
  if (changes.text) WorldThing::set_text(node, *changes.text);
  if (changes.material) WorldThing::paint(node, changes.material->record);
  if (changes.hidden) {
    // Hiding has three parts: the node is no longer drawn, layer 0 puts the body on no collision
    // layer, and freezing keeps a rigid body from moving unseen.
    const bool hidden = *changes.hidden;
    node->set_visible(!hidden);
    if (auto* body = dynamic_cast<CollisionObject*>(node))
      body->set_collision_layer(hidden ? 0 : WorldThing::THINGS_LAYER);
    // A body the room holds stays frozen when shown again.
    if (auto* rigid = dynamic_cast<RigidBody*>(node)) rigid->set_freeze(hidden || rigid->has_meta("room_paused"));
  }
  return true;
}

std::string NodeHandler::asset_url(const std::string& url, const std::string& hub_url) {
  return Link::asset_url(url, hub_url);
}

namespace {

// Host names do not depend on letter case. Only text is compared, so a name and its numeric
// address count as different hosts.
bool same_host(std::string a, std::string b) {
  auto lower = [](std::string& s) {
    // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
    // so the character is taken as unsigned.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  };
  lower(a);
  lower(b);
  return a == b;
}

}  // namespace

std::string NodeHandler::off_hub(const std::string& url, const std::string& hub_url) {
  const std::string address = asset_url(url, hub_url);
  // An empty answer means no objection; an address that is not HTTP gets it without a look at the
  // hub.
  if (!address.starts_with("http://") && !address.starts_with("https://")) return "";
  const std::optional<Url> hub_ws = Url::parse(hub_url);
  const std::optional<Url> hub = hub_ws ? hub_ws->http_from_ws() : std::nullopt;
  if (!hub) return "the hub has no HTTP side";
  const std::optional<Url> asked = Url::parse(address);
  if (!asked) return "it is no well-formed address";
  // A user part is refused even when the host matches.
  if (!asked->userinfo.empty()) return "it carries a user part";
  // Effective ports are compared, so an http address without a port matches one that spells out
  // 80.
  if (asked->scheme != hub->scheme || !same_host(asked->host, hub->host) ||
      asked->effective_port() != hub->effective_port())
    return "only the hub's own HTTP side " + hub->scheme + "://" + hub->host_port() + " serves an app";
  return "";
}

// The shape is taken by value because its width is read after the wait, when a caller's reference
// could be dangling.
Task<NodeHandler::ImageFailure> NodeHandler::load_image(Node* host, Node3D* node, ThingShape shape, std::int64_t deadline,
                                          std::string hub_url) {
  SceneTree* tree = host ? host->tree() : nullptr;
  if (!tree) co_return ImageFailure{"could not request image", ""};
  // The deadline is absolute and the request's timeout relative: at 7,500 with a deadline of
  // 10,000 the download gets 2,500 ms.
  const std::int64_t left = deadline - tree->now_ms();
  if (left <= 0) co_return ImageFailure{"image download timed out", ""};
  const std::string url = shape.url;
  auto* request = host->make_child<HttpRequest>("ImageDownload");
  Ref<HttpRequest> req(request);
  request->set_timeout_ms(left);
  request->set_body_size_limit(MAX_IMAGE_BYTES);
  if (request->request(asset_url(url, hub_url)) != Error::Ok) {
    request->free_now();
    co_return ImageFailure{"could not request image", ""};
  }
  Ref<Node3D> target(node);
  const HttpResponse response = co_await request->completion();
  // The request is a child of the host and may have gone with it during the wait; the response is
  // held by value and outlives it.
  if (req) req->free_now();
  if (response.result == HttpResult::BodySizeLimitExceeded) co_return ImageFailure{"image exceeds the 20 MB limit", ""};
  if (response.result == HttpResult::Timeout) co_return ImageFailure{"image download timed out", ""};
  if (response.result != HttpResult::Ok || response.status != 200) co_return ImageFailure{"could not download image", ""};

  // The format is the address's extension, exactly; the header's size is
  // checked before any pixel memory is taken.
  const std::size_t slash = url.rfind('/');
  const std::string file = url.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = file.rfind('.');
  // A url ending in pic.png?v=2 gives the ending png?v=2 and is refused, as is PNG in capitals.
  const std::string ext = dot == std::string::npos ? "" : file.substr(dot + 1);
  constexpr const char* kDecoded = ".png, .jpg, .jpeg, .webp";
  if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "webp") {
    const std::string why = dot == std::string::npos
                                ? std::string("url: the file name has no ending; it must be one of ") + kDecoded
                                : "url: the file ending \"." + log::escape(ext) + "\" is not one of " + kDecoded;
    co_return ImageFailure{"could not decode image", why};
  }
  const std::string undecodable = "the bytes do not read as a ." + ext + " picture";
  const Vec2i size = ImageHeader::dimensions(response.body, ext);
  if (size.x > MAX_IMAGE_SIDE || size.y > MAX_IMAGE_SIDE) co_return ImageFailure{"image exceeds the 8192 pixels per side limit", ""};
  if (size.x <= 0 || size.y <= 0) co_return ImageFailure{"could not decode image", undecodable};
  Image image;
  if (Image::decode(response.body, image) != Error::Ok || image.is_empty())
    co_return ImageFailure{"could not decode image", undecodable};
  // The decoded picture is measured again, since the header reader and the decoder are separate
  // code and need not agree.
  if (image.width() > MAX_IMAGE_SIDE || image.height() > MAX_IMAGE_SIDE)
    co_return ImageFailure{"image exceeds the 8192 pixels per side limit", ""};
  if (!target) co_return ImageFailure{"could not download image", ""};
  WorldThing::set_image(target.get(), image, float(shape.width));
  // A default failure stands for success.
  co_return ImageFailure{};
}

}  // namespace orv::shell
