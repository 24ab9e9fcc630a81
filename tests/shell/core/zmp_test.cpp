// Shape checks of hub records: one table of records and verdicts.
#include <gtest/gtest.h>

#include "shell/core/hub_place.h"
#include "shell/core/hub_reader.h"
#include "shell/core/zmp.h"

using namespace orv;
using orv::shell::ShapeCheck;
using orv::shell::ZMP;

namespace {

// One row of a table: a label for failure output, the record as JSON text, and whether the rule
// should accept it.
struct Case {
  const char* what;
  const char* json;
  bool ok;
};

// Text that does not parse is reported as a test failure and yields an empty Record, so the
// remaining rows still run. A typo in a row that expects a refusal therefore shows up and does not
// pass as a refused record.
Record parse(const char* json) {
  auto v = rec::parse(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : Record();
}

// Runs one rule over a table. The rule is a plain function pointer, so a lambda can be passed only
// if it captures nothing. Only the verdict is compared; the rule's own message, check.failed, is
// printed when the verdict differs, next to the label and the JSON.
void check_all(const char* kind, const std::vector<Case>& cases, ShapeCheck (*rule)(const Record&)) {
  for (const auto& c : cases) {
    const ShapeCheck check = rule(parse(c.json));
    EXPECT_EQ(check.passed(), c.ok) << kind << ": " << c.what << "\n  " << c.json << "\n  " << check.failed;
  }
}

}  // namespace

// Covers both the fields an op requires and those it may leave out. A missing optional field is
// accepted, but one that is present must have the right type: room.set-table passes without a
// height and fails with a null one.
TEST(ZMP, OpRecords) {
  // The look size must be a whole number from 64 to 512: 64.0 counts as whole, 100.5 does not, 63
  // and 513 fall just outside, and true is not a number. Empty text is treated field by field: a
  // toast's text and a remove's id may be empty, a look's "from" may not. A place is checked even
  // on a remove. browse needs a url for load but not for back. The put row shows that a thing
  // inside an op is held to the strict physics rule, not the replay one.
  check_all("op", {
      {"toast without seconds", R"({"op":"toast","text":"hi"})", true},
      {"toast with seconds as text", R"({"op":"toast","text":"hi","seconds":"3"})", false},
      {"toast with empty text", R"({"op":"toast","text":""})", true},
      {"toast with null text", R"({"op":"toast","text":null})", false},
      {"look 64.0 passes as whole", R"({"op":"look","from":"wearer","size":64.0})", true},
      {"look 512", R"({"op":"look","from":"wearer","size":512})", true},
      {"look 63", R"({"op":"look","from":"wearer","size":63})", false},
      {"look 513", R"({"op":"look","from":"wearer","size":513})", false},
      {"look 100.5", R"({"op":"look","from":"wearer","size":100.5})", false},
      {"look size true", R"({"op":"look","from":"wearer","size":true})", false},
      {"look empty from", R"({"op":"look","from":"","size":128})", false},
      {"remove with a bad place", R"({"op":"remove","id":"a","place":{"at":"ceiling"}})", false},
      {"remove with a place that is no map", R"({"op":"remove","id":"a","place":[1]})", false},
      {"remove with an empty id", R"({"op":"remove","id":""})", true},
      {"remove without id", R"({"op":"remove"})", false},
      {"focus", R"({"op":"focus","id":"w1"})", true},
      {"app.unload id number", R"({"op":"app.unload","id":3})", false},
      {"room.set-table height null", R"({"op":"room.set-table","half_extents":[0.4,0.25],"height":null})", false},
      {"room.set-table without height", R"({"op":"room.set-table","half_extents":[0.4,0.25]})", true},
      {"room.set-table zero half", R"({"op":"room.set-table","half_extents":[0,0.25]})", false},
      {"room.set-table height", R"({"op":"room.set-table","half_extents":[0.4,0.25],"height":0.72})", true},
      {"room.lock default", R"({"op":"room.lock"})", true},
      {"room.lock qr", R"({"op":"room.lock","method":"qr"})", true},
      {"room.lock plane", R"({"op":"room.lock","method":"plane"})", false},
      {"type", R"({"op":"type","id":"w","text":"abc","submit":true})", true},
      {"type submit as text", R"({"op":"type","id":"w","text":"abc","submit":"yes"})", false},
      {"type without text", R"({"op":"type","id":"w"})", false},
      {"browse back", R"({"op":"browse","id":"w","action":"back"})", true},
      {"browse load", R"({"op":"browse","id":"w","action":"load","url":"https://x"})", true},
      {"browse load without url", R"({"op":"browse","id":"w","action":"load"})", false},
      {"browse stop", R"({"op":"browse","id":"w","action":"stop"})", false},
      {"app.load", R"({"op":"app.load","app":{"id":"chess","version":"1"}})", true},
      {"app.load without id", R"({"op":"app.load","app":{"version":"1"}})", false},
      {"snapshot", R"({"op":"snapshot"})", true},
      {"room.context default gaze", R"({"op":"room.context"})", true},
      {"room.context zero ray", R"({"op":"room.context","gaze":{"ray":{"o":[0,0,0],"d":[0,0,0]}}})", false},
      {"perf", R"({"op":"perf","enabled":false})", true},
      {"perf without enabled", R"({"op":"perf"})", false},
      {"showcase ops never reach the check", R"({"op":"showcase.wall"})", false},
      {"unknown op", R"({"op":"launch"})", false},
      {"op name not text", R"({"op":1})", false},
      {"not a map", R"(["op","put"])", false},
      {"patch", R"({"op":"patch","id":"a","set":{"title":"x","physics":"dynamic"}})", true},
      {"patch bad physics", R"({"op":"patch","id":"a","set":{"physics":"floaty"}})", false},
      {"patch without set", R"({"op":"patch","id":"a"})", false},
      {"put replays never", R"({"op":"put","thing":{"id":"b","kind":"node","physics":"floaty","shape":{"type":"box","size":[1,1,1]}}})", false},
  }, &ZMP::op_shape);
}

// The lambda fixes the second argument to false, the strict mode, because check_all takes rules of
// one argument. The replay mode has its own test further down.
TEST(ZMP, ThingRecords) {
  // Unknown names are handled differently by position: an unknown kind, shape type or physics
  // value is refused, while an unknown field such as "owner" and a panel content type such as
  // "video" pass. Sizes, scale and image width must be above zero, and px must be at least one, so
  // [0.5,600] fails. An image url has to lie under /packs/. Optional fields are still checked when
  // present, as with hidden given as 1 or a material opacity given as text.
  check_all("thing", {
      {"web panel", R"({"id":"w","kind":"panel","content":{"type":"web","url":"https://a"},"size":[0.8,0.5]})", true},
      {"panel of another content type passes here", R"({"id":"w","kind":"panel","content":{"type":"video"},"size":[1,1]})", true},
      {"panel without size", R"({"id":"w","kind":"panel","content":{"type":"web","url":"u"}})", false},
      {"panel without content", R"({"id":"w","kind":"panel","size":[1,1]})", false},
      {"web panel without url", R"({"id":"w","kind":"panel","content":{"type":"web"},"size":[1,1]})", false},
      {"native panel", R"({"id":"n","kind":"panel","content":{"type":"native","scene":"clock"},"size":[1,1],"px":[800,600]})", true},
      {"native props not a map", R"({"id":"n","kind":"panel","content":{"type":"native","scene":"c","props":[]},"size":[1,1]})", false},
      {"px below one", R"({"id":"n","kind":"panel","content":{"type":"web","url":"u"},"size":[1,1],"px":[0.5,600]})", false},
      {"negative size", R"({"id":"w","kind":"panel","content":{"type":"web","url":"u"},"size":[-1,1]})", false},
      {"box", R"({"id":"b","kind":"node","shape":{"type":"box","size":[0.2,0.2,0.2]},"physics":"dynamic","mass":2})", true},
      {"box without size", R"({"id":"b","kind":"node","shape":{"type":"box"}})", false},
      {"sphere with 2-tuple size", R"({"id":"b","kind":"node","shape":{"type":"sphere","size":[1,1]}})", false},
      {"text", R"({"id":"t","kind":"node","shape":{"type":"text","text":"hello"}})", true},
      {"text height as text", R"({"id":"t","kind":"node","shape":{"type":"text","text":"x","height":"big"}})", false},
      {"model", R"({"id":"m","kind":"node","shape":{"type":"model","url":"/packs/a.glb","normalize":true}})", true},
      {"image under packs", R"({"id":"i","kind":"node","shape":{"type":"image","url":"/packs/p.png","width":0.5}})", true},
      {"image elsewhere", R"({"id":"i","kind":"node","shape":{"type":"image","url":"https://x/p.png","width":0.5}})", false},
      {"image zero width", R"({"id":"i","kind":"node","shape":{"type":"image","url":"/packs/p.png","width":0}})", false},
      {"unknown shape", R"({"id":"x","kind":"node","shape":{"type":"torus","size":[1,1,1]}})", false},
      {"unknown kind", R"({"id":"x","kind":"light"})", false},
      {"empty id", R"({"id":"","kind":"node","shape":{"type":"box","size":[1,1,1]}})", false},
      {"scale zero", R"({"id":"b","kind":"node","scale":0,"shape":{"type":"box","size":[1,1,1]}})", false},
      {"hidden not boolean", R"({"id":"b","kind":"node","hidden":1,"shape":{"type":"box","size":[1,1,1]}})", false},
      {"material opacity text", R"({"id":"b","kind":"node","material":{"opacity":"x"},"shape":{"type":"box","size":[1,1,1]}})", false},
      {"unknown fields travel", R"({"id":"b","kind":"node","owner":"app:x","shape":{"type":"box","size":[1,1,1]}})", true},
      {"pose with zero q", R"({"id":"b","kind":"node","pose":{"p":[0,0,0],"q":[0,0,0,0]},"shape":{"type":"box","size":[1,1,1]}})", false},
      {"physics outside the four", R"({"id":"b","kind":"node","physics":"floaty","shape":{"type":"box","size":[1,1,1]}})", false},
  }, [](const Record& r) { return ZMP::thing_shape(r, false); });
}

// The scene keeps floats: a real that no float holds is refused like an
// infinity, wherever a number is asked for, and the largest float passes.
TEST(ZMP, NumbersBeyondTheFloatRangeAreNotNumbers) {
  // The largest float is about 3.4e38, so 1e39 is just beyond it and 1e20 well within. 1e308 still
  // fits a double, which means the JSON parses to a finite value and the refusal has to come from
  // the shape rule. The rows go through different numeric fields, among them positions, rotations,
  // sizes, mass, scale, distances, gaps, seconds and ray origins, so a field that reads its number
  // without the range check would fail its row.
  check_all("op", {
      {"put posed at 1e39", R"({"op":"put","thing":{"id":"b","kind":"node","pose":{"p":[1e39,0,0]},"shape":{"type":"box","size":[1,1,1]}}})", false},
      {"put posed at -1e39", R"({"op":"put","thing":{"id":"b","kind":"node","pose":{"p":[0,-1e39,0]},"shape":{"type":"box","size":[1,1,1]}}})", false},
      {"put posed at the largest float", R"({"op":"put","thing":{"id":"b","kind":"node","pose":{"p":[3.4028234e38,0,0]},"shape":{"type":"box","size":[1,1,1]}}})", true},
      {"put rotated by 1e39", R"({"op":"put","thing":{"id":"b","kind":"node","pose":{"p":[0,0,0],"q":[0,1e39,0,1]},"shape":{"type":"box","size":[1,1,1]}}})", false},
      {"put sized 1e308", R"({"op":"put","thing":{"id":"b","kind":"node","shape":{"type":"box","size":[1e308,1,1]}}})", false},
      {"put of mass 1e308", R"({"op":"put","thing":{"id":"b","kind":"node","mass":1e308,"shape":{"type":"box","size":[1,1,1]}}})", false},
      {"put of scale 1e39", R"({"op":"put","thing":{"id":"b","kind":"node","scale":1e39,"shape":{"type":"box","size":[1,1,1]}}})", false},
      {"panel of size 1e308", R"({"op":"put","thing":{"id":"w","kind":"panel","content":{"type":"web","url":"u"},"size":[1e308,1]}})", false},
      {"patch to size 1e308", R"({"op":"patch","id":"w","set":{"size":[1,1e308]}})", false},
      {"placed 1e308 in front", R"({"op":"focus","id":"w","place":{"at":"front","distance":1e308}})", false},
      {"placed beside with a gap of 1e39", R"({"op":"focus","id":"w","place":{"at":"beside","of":"a","side":"left","gap":1e39}})", false},
      {"toast for 1e308 s", R"({"op":"toast","text":"x","seconds":1e308})", false},
      {"toast for 1e20 s is a float", R"({"op":"toast","text":"x","seconds":1e20})", true},
      {"table 1e39 high", R"({"op":"room.set-table","half_extents":[0.4,0.25],"height":1e39})", false},
      {"gaze from 1e39", R"({"op":"room.context","gaze":{"ray":{"o":[1e39,0,0],"d":[0,0,-1]}}})", false},
  }, &ZMP::op_shape);
}

// The second argument of thing_shape turns on replay mode, which relaxes the check for two fields
// and leaves the others as strict as before.
TEST(ZMP, ReplayModeSkipsTextAndPhysicsOnly) {
  // Breaks two rules at once: a physics value that is not accepted and a "text" that is a number.
  // Passing in replay mode therefore requires both checks to be skipped.
  Record floaty = parse(R"({"id":"b","kind":"node","physics":"floaty","text":5,"shape":{"type":"box","size":[1,1,1]}})");
  EXPECT_FALSE(ZMP::thing_shape(floaty, false).passed());
  EXPECT_TRUE(ZMP::thing_shape(floaty, true).passed());
  Record numeric_physics = parse(R"({"id":"b","kind":"node","physics":3,"shape":{"type":"box","size":[1,1,1]}})");
  EXPECT_FALSE(ZMP::thing_shape(numeric_physics, true).passed());  // the node rule still wants text
  // A title of the wrong type is refused in replay mode too, so the leniency for "text" does not
  // extend to other text fields.
  Record bad_title = parse(R"({"id":"b","kind":"node","title":3,"shape":{"type":"box","size":[1,1,1]}})");
  EXPECT_FALSE(ZMP::thing_shape(bad_title, true).passed());
}

// These rules are checked directly here, apart from the ops and things that carry such records, so
// a failure points at the nested rule itself.
TEST(ZMP, PoseGazePlaceAndPlacementRecords) {
  // "p" is required and "q" is optional, but a null "q" is not the same as a missing one and is
  // refused. A "q" needs four numbers and may have any length except zero, so [0,0,0,2] passes.
  check_all("pose", {
      {"p only", R"({"p":[1,2,3]})", true},
      {"q all zero", R"({"p":[0,0,0],"q":[0,0,0,0]})", false},
      {"q unnormalised", R"({"p":[0,0,0],"q":[0,0,0,2]})", true},
      {"q of three", R"({"p":[0,0,0],"q":[0,0,1]})", false},
      {"p with a boolean", R"({"p":[0,true,0]})", false},
      {"p missing", R"({"q":[0,0,0,1]})", false},
      {"q null", R"({"p":[0,0,0],"q":null})", false},
  }, &ZMP::pose_shape);
  // A direction is refused when it is too short to point anywhere, not only when it is exactly
  // zero: [0.000001,0,-0.000009] has a length of about 0.000009 and fails, while a length of
  // 0.0001 passes. Unlike a pose's "q", a null "hit" is accepted and stands for no hit, but only
  // next to a ray; without one, even a null hit is refused. An empty gaze passes.
  check_all("gaze", {
      {"empty", R"({})", true},
      {"ray without hit", R"({"ray":{"o":[0,1.6,0],"d":[0,0,-1]}})", true},
      {"zero direction", R"({"ray":{"o":[0,0,0],"d":[0,0,0]}})", false},
      {"nearly zero direction", R"({"ray":{"o":[0,0,0],"d":[0.000001,0,-0.000009]}})", false},
      {"short direction", R"({"ray":{"o":[0,0,0],"d":[0,0,-0.0001]}})", true},
      {"hit null", R"({"ray":{"o":[0,0,0],"d":[0,0,-1]},"hit":null})", true},
      {"hit complete", R"({"ray":{"o":[0,0,0],"d":[0,0,-1]},"hit":{"point":[0,0,-2],"normal":[0,0,1],"kind":"wall"}})", true},
      {"hit without kind", R"({"ray":{"o":[0,0,0],"d":[0,0,-1]},"hit":{"point":[0,0,-2],"normal":[0,0,1]}})", false},
      {"hit without ray", R"({"hit":null})", false},
  }, &ZMP::gaze_shape);
  // The value of "at" decides which other fields are needed. "near" takes either the word gaze or
  // a point, so "head" fails. A placement may leave out its gaze, but a gaze that is given is
  // checked in full, and an empty ray makes the whole place fail.
  check_all("place", {
      {"room", R"({"at":"room","pose":{"p":[0,1,0]}})", true},
      {"room without pose", R"({"at":"room"})", false},
      {"point", R"({"at":"point","p":[0,1,0]})", true},
      {"front default distance", R"({"at":"front"})", true},
      {"gaze distance text", R"({"at":"gaze","distance":"far"})", false},
      {"surface wall near gaze", R"({"at":"surface","surface":"wall","near":"gaze"})", true},
      {"surface near point", R"({"at":"surface","surface":"table","near":[1,0,1]})", true},
      {"surface near other text", R"({"at":"surface","surface":"floor","near":"head"})", false},
      {"surface ceiling", R"({"at":"surface","surface":"ceiling"})", false},
      {"beside", R"({"at":"beside","of":"w1","side":"left"})", true},
      {"beside behind", R"({"at":"beside","of":"w1","side":"behind"})", false},
      {"placement in front", R"({"at":"placement","placement":{"kind":"in_front"}})", true},
      {"placement with bad gaze", R"({"at":"placement","placement":{"kind":"in_front"},"gaze":{"ray":{}}})", false},
      {"unknown at", R"({"at":"orbit"})", false},
  }, &ZMP::place_shape);
  // The distance must be above 0 and at most 10, with the upper bound included: 10 passes and
  // 10.0001 does not. outM may be exactly 0 but not negative. An edge index must be whole and fit
  // a signed 32-bit integer: 2.0 passes, 0.5 fails, 2147483647 is the last one accepted and
  // 2147483648 is refused. Defaults apply to missing fields only, so a bad uv or offset is still
  // refused.
  check_all("placement", {
      {"in_front 0", R"({"kind":"in_front","distance":0})", false},
      {"in_front 10", R"({"kind":"in_front","distance":10})", true},
      {"in_front 10.0001", R"({"kind":"in_front","distance":10.0001})", false},
      {"on_surface default uv", R"({"kind":"on_surface","plane":"p1"})", true},
      {"on_surface uv outside unit", R"({"kind":"on_surface","plane":"p1","uv":[0.5,1.2]})", false},
      {"on_wall_in_front", R"({"kind":"on_wall_in_front"})", true},
      {"attach_to with offset", R"({"kind":"attach_to","thing":"t","offset":{"p":[0,0.1,0]}})", true},
      {"attach_to bad offset", R"({"kind":"attach_to","thing":"t","offset":{"p":[0,0.1]}})", false},
      {"grow_from", R"({"kind":"grow_from","edge":{"plane":"p","index":2147483647},"t":1,"outM":0})", true},
      {"grow_from index 2.0", R"({"kind":"grow_from","edge":{"plane":"p","index":2.0}})", true},
      {"grow_from index over int32", R"({"kind":"grow_from","edge":{"plane":"p","index":2147483648}})", false},
      {"grow_from negative out", R"({"kind":"grow_from","edge":{"plane":"p","index":0},"outM":-0.1})", false},
      {"grow_from fractional index", R"({"kind":"grow_from","edge":{"plane":"p","index":0.5}})", false},
      {"unknown kind", R"({"kind":"hover"})", false},
  }, &ZMP::placement_shape);
}

// A rotation's length does not matter: however long or short a nonzero "q"
// is, within the float range of its components, it reads as the rotation it
// points at, never as no rotation.
TEST(ZMP, ARotationOfAnyLengthReadsAsTheRotationItPointsAt) {
  // Local row type that hides the file's Case inside this test. It holds the exact refusal message
  // and the expected rotation, which is not looked at for refused rows.
  struct Case {
    const char* q;
    const char* refused;  // "" when it reads
    Quat read;
  };
  // One over the square root of two: [1,0,0,1] has length 1.4142, so each nonzero component
  // becomes 0.7071 once normalised.
  const float h = 0.70710678f;
  // The lengths are picked to break a plain sum of squares. In floats, 1e20 squared is 1e40 and
  // overflows, and 1e-30 squared is 1e-60 and becomes zero. 1e-300 is already zero as a float, and
  // its square is zero even as a double, so the components have to be scaled up before they are
  // squared or narrowed. The last two rows are the refusals: a component outside the float range
  // and a true zero.
  const Case cases[] = {
      {"[0,0,0,2]", "", Quat()},
      {"[1e19,0,0,1e19]", "", Quat(h, 0, 0, h)},
      {"[1e-19,0,0,1e-19]", "", Quat(h, 0, 0, h)},
      {"[3e38,3e38,0,0]", "", Quat(h, h, 0, 0)},
      {"[0,1e20,0,1e20]", "", Quat(0, h, 0, h)},
      {"[3.4e38,0,0,0]", "", Quat(1, 0, 0, 0)},
      {"[1e-30,0,0,0]", "", Quat(1, 0, 0, 0)},
      {"[0,0,1e-300,0]", "", Quat(0, 0, 1, 0)},
      {"[0,1e39,0,1]", "pose.q[1]: expected a finite number", Quat()},
      {"[0,0,0,0]", "pose.q: a rotation must not be the zero quaternion", Quat()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    // "p" is valid in each row, so "q" alone decides the outcome.
    const Record pose = parse((std::string(R"({"p":[0,1,0],"q":)") + c.q + "}").c_str());
    // The whole message is compared, including the path to the component at fault, such as
    // pose.q[1]. An empty message means the pose passed.
    EXPECT_EQ(ZMP::pose_shape(pose).failed, c.refused);
    shell::HubReader r;
    // The reader must agree with the shape check: what one refuses, the other must not turn into a
    // transform.
    const std::optional<Transform3D> t = shell::read_pose(r, pose, "pose");
    if (*c.refused) {
      EXPECT_FALSE(t);
      continue;
    }
    // Stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(t);
    // q and -q describe the same turn, so the rotations are compared and not the four components.
    EXPECT_TRUE(t->basis.get_rotation_quat().same_rotation(c.read));
  }
}

// Goes from record to transform and back. What does not survive is the length of "q" and any
// scale, because a written pose holds only a position and a unit rotation.
TEST(ZMP, PoseConversionsAreInverseUpToNormalisation) {
  // A "q" of length 2 with only its last component set is the identity; it comes back as
  // [0,0,0,1], not as it was written.
  Record pose = parse(R"({"p":[1,2,3],"q":[0,0,0,2]})");
  Transform3D t = ZMP::transform(pose);
  EXPECT_TRUE(t.basis.is_equal_approx(Basis()));
  Record back = ZMP::pose(t);
  EXPECT_EQ(back["p"], parse("[1.0,2.0,3.0]"));
  EXPECT_EQ(back["q"], parse("[0.0,0.0,0.0,1.0]"));

  // 0.7071068 is both the sine and the cosine of 45 degrees, half of the 90 degree turn. The point
  // one metre ahead, (0,0,-1), turns to (-1,0,0), and adding the origin (0.5,-1,2) gives the
  // (-0.5,-1,2) expected below.
  Record turned = parse(R"({"p":[0.5,-1,2],"q":[0,0.7071068,0,0.7071068]})");
  Transform3D tt = ZMP::transform(turned);
  // A quarter turn left about y takes the forward -z onto -x.
  EXPECT_TRUE(is_equal_approx(tt * Vec3(0, 0, -1), Vec3(-0.5f, -1, 2), 1e-5f));
  // Scale and shear are dropped when writing a pose.
  Transform3D scaled = tt.scaled_local(Vec3(3, 3, 3));
  // The basis axes now have length 3, and that factor must not reach the written quaternion.
  Record written = ZMP::pose(scaled);
  // The record keeps the components in x, y, z, w order, the same order the Quat constructor
  // takes.
  Quat q(float(written["q"][0].get<double>()), float(written["q"][1].get<double>()), float(written["q"][2].get<double>()),
         float(written["q"][3].get<double>()));
  EXPECT_TRUE(q.is_normalized());
  EXPECT_TRUE(q.same_rotation(Quat(0, 0.7071068f, 0, 0.7071068f)));
  // A pose written by ZMP::pose must be accepted by the rule that checks incoming ones.
  EXPECT_TRUE(ZMP::pose_shape(written).passed());
  // Without "q" the rotation is the identity.
  EXPECT_TRUE(ZMP::transform(parse(R"({"p":[4,5,6]})")).is_equal_approx(Transform3D::from_origin(Vec3(4, 5, 6))));
}
