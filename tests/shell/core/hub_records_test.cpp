// Hub records read at the edge: one table per record of what each field
// reads into, or the first bad field as "where: why".
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core/hub_place.h"
#include "shell/core/hub_thing.h"
#include "shell/core/zmp.h"

using namespace orv;
using namespace orv::shell;

namespace {

// Text that is not JSON fails the running test here and yields a default Record instead of
// dereferencing an empty result. The caller carries on, so a typo in a table shows up as this
// failure first, followed by whatever the reader says about the default Record.
Record parse(const char* json) {
  auto v = rec::parse(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : Record();
}

// The explicit tolerance of 1e-6 absorbs the rounding of values such as 0.2 or 1.6, which have no
// exact binary form. Exact equality is used elsewhere for values such as 0.5 or 2 that do have
// one.
bool near(const Vec3& a, const Vec3& b) { return is_equal_approx(a, b, 1e-6f); }

// One row of a table. The three texts are plain pointers that the row does not own, so whatever
// they point to must outlive the table. String literals do so by themselves, but a string built at
// run time needs a named owner.
template <class T>
struct Case {
  const char* what;
  const char* json;
  // "" when the record reads; else the first bad field exactly.
  const char* error;
  // Holds further expectations on the value that was read. Rows that expect an error leave it out,
  // and the null default makes the std::function test as false, so read_all skips the call.
  std::function<void(const T&)> expect = nullptr;
};

// Each record reads into its value and the check of the same rules agrees,
// or both name the same first bad field.
template <class T>
void read_all(const std::vector<Case<T>>& cases, HubRead<T> (*read)(const Record&),
              ShapeCheck (*check)(const Record&)) {
  // The loop uses EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
  // An ASSERT inside a row's expect lambda returns from that lambda alone, and the loop moves on
  // to the next row.
  for (const Case<T>& c : cases) {
    // A failure inside an expect lambda would otherwise report just the lambda's own location. The
    // trace adds the row's name and JSON to each failure in this pass and ends with the pass.
    SCOPED_TRACE(std::string(c.what) + "\n  " + c.json);
    const Record record = parse(c.json);
    const HubRead<T> got = read(record);
    const ShapeCheck verdict = check(record);
    // The whole text is compared, which fixes the path, the wording and the choice of which bad
    // field comes first. Rewording a message in the reader or in the check means changing the rows
    // too, and the two must be reworded together.
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(verdict.failed, c.error);
    // A value must be there exactly when the row expects no error. With "" the right side is true
    // and a value is required; with "thing: missing \"id\"" it is false, so a reader that reports
    // the error but still hands out a half-read thing fails here.
    EXPECT_EQ(got.value.has_value(), std::string(c.error).empty());
    // The value is tested again because EXPECT does not stop the pass: a read that failed
    // unexpectedly has been reported above and has nothing to dereference.
    if (got.value && c.expect) c.expect(*got.value);
  }
}

// read_all takes pointers to functions of one Record, and a function with a second parameter does
// not convert to that type even if the parameter has a default. These wrappers fix the flag: false
// for a put, true for a replay. A reader and a check used together must pass the same flag, or
// their verdicts differ on rows such as "floaty" physics.
HubRead<HubThing> read_put(const Record& r) { return HubThing::read(r, false); }
HubRead<HubThing> read_replayed(const Record& r) { return HubThing::read(r, true); }
ShapeCheck check_put(const Record& r) { return ZMP::thing_shape(r, false); }
ShapeCheck check_replayed(const Record& r) { return ZMP::thing_shape(r, true); }
HubRead<ThingFields> read_set(const Record& r) { return ThingFields::read(r, false); }
ShapeCheck check_set(const Record& r) { return ZMP::fields_shape(r, false); }

// A bare key and value without braces, to be placed as the last field of an object that the row
// closes with "}". The three sizes differ, so a reader that mixed up the axes would fail the first
// row.
const char* const kBox = R"("shape":{"type":"box","size":[0.2,0.3,0.4]})";

}  // namespace

// The JSON texts and the rows are two lists joined by index: jsons[7] is the title row, jsons[37]
// the web panel. Inserting a text in the middle shifts all later indices, so those rows must be
// renumbered as well.
TEST(HubThing, EveryFieldOfAPutReadsIntoItsTypeOrNamesTheFirstBadField) {
  // A std::string copy, because two character pointers cannot be joined with +. In rows that open
  // with a raw literal, this operand is what makes the concatenation work.
  const std::string box = kBox;
  // Opens an object with a valid id and kind and ends in a comma, so a field must follow. For
  // example n + "\"title\":3," + box + "}" gives a node whose one fault is its title. Rows about
  // the id, the kind or panels write their own opening.
  const std::string n = R"({"id":"b","kind":"node",)";
  // Owns the joined texts for the whole test. The rows keep c_str() pointers into these strings,
  // so the vector must be declared before the table and stay unchanged; growing it later could
  // move the strings and leave the pointers dangling.
  const std::vector<std::string> jsons = {
      // Identity and kind.
      n + box + "}",
      R"({"kind":"node",)" + box + "}",
      R"({"id":"","kind":"node",)" + box + "}",
      R"({"id":7,"kind":"node",)" + box + "}",
      R"({"id":"b","kind":"light",)" + box + "}",
      R"({"id":"b",)" + box + "}",
      R"(["id","b"])",
      // The field set on a thing.
      n + R"("title":"Crate","hidden":true,"minimized":false,)" + box + "}",
      n + R"("title":3,)" + box + "}",
      n + R"("hidden":"no",)" + box + "}",
      n + R"("minimized":1,)" + box + "}",
      n + R"("text":5,)" + box + "}",
      n + R"("physics":"floaty",)" + box + "}",
      n + R"("physics":"dynamic","mass":2.5,"scale":0.5,)" + box + "}",
      n + R"("mass":"heavy",)" + box + "}",
      n + R"("scale":0,)" + box + "}",
      n + R"("material":{"color":"#ff0000","emission":"00ff00","opacity":0.5,"build_status":true},)" + box + "}",
      n + R"("material":{"opacity":"half"},)" + box + "}",
      n + R"("material":"red",)" + box + "}",
      n + R"("pose":{"p":[1,2,3],"q":[0,0,0,2]},)" + box + "}",
      n + R"("pose":{"p":[1,2,3],"q":[0,0,0,0]},)" + box + "}",
      n + R"("pose":{"p":[1,true,3]},)" + box + "}",
      n + R"("owner":"system1","colour_hint":"warm",)" + box + "}",
      // Shapes.
      n + R"("shape":{"type":"sphere","size":[0.2,0.2,0.2]}})",
      n + R"("shape":{"type":"capsule"}})",
      n + R"("shape":{"type":"cylinder","size":[0.2,-1,0.2]}})",
      n + R"("shape":{"type":"box","size":[0.2,0.2]}})",
      n + R"("shape":{"type":"text","text":"hello","height":0.1}})",
      n + R"("shape":{"type":"text","height":0.1}})",
      n + R"("shape":{"type":"model","url":"/packs/a.glb","normalize":true,"tint_material":2}})",
      n + R"("shape":{"type":"model","url":"/packs/a.glb","tint_material":1.5}})",
      n + R"("shape":{"type":"model","url":"/packs/a.glb","normalize":"yes"}})",
      n + R"("shape":{"type":"image","url":"/packs/p.png","width":0.5}})",
      n + R"("shape":{"type":"image","url":"https://x/p.png","width":0.5}})",
      n + R"("shape":{"type":"image","url":"/packs/p.png","width":0}})",
      n + R"("shape":{"type":"torus"}})",
      n + R"("shape":[1]})",
      // Panels.
      R"({"id":"w","kind":"panel","content":{"type":"web","url":"https://a"},"size":[0.8,0.5],"px":[800,600]})",
      R"({"id":"w","kind":"panel","content":{"type":"native","scene":"clock","props":{"tz":"UTC"}},"size":[1,1]})",
      R"({"id":"w","kind":"panel","content":{"type":"video"},"size":[1,1]})",
      R"({"id":"w","kind":"panel","content":{"type":"web"},"size":[1,1]})",
      R"({"id":"w","kind":"panel","content":{"type":"native","scene":"c","props":[]},"size":[1,1]})",
      R"({"id":"w","kind":"panel","size":[1,1]})",
      R"({"id":"w","kind":"panel","content":{"type":"web","url":"u"}})",
      R"({"id":"w","kind":"panel","content":{"type":"web","url":"u"},"size":[1,1],"px":[0.5,600]})",
  };
  // Rows follow the order of the texts above. Each error starts at "thing" and adds a name per map
  // level and an index per list level, counted from zero: a -1 in the middle of [0.2,-1,0.2] is
  // "thing.shape.size[1]".
  const std::vector<Case<HubThing>> cases = {
      {"a box", jsons[0].c_str(), "",
       [](const HubThing& t) {
         EXPECT_EQ(t.id, "b");
         EXPECT_EQ(t.kind, ThingKind::Node);
         // Must be an ASSERT, since the next lines dereference the shape.
         ASSERT_TRUE(t.shape);
         EXPECT_EQ(t.shape->type, ShapeType::Box);
         ASSERT_TRUE(t.shape->size);
         EXPECT_TRUE(near(*t.shape->size, Vec3(0.2f, 0.3f, 0.4f)));
         // Fields that were not sent stay unset instead of taking a default, so later code can
         // tell "absent" from "sent as zero". The one expression covers five fields, so a failure
         // does not say which of them was set.
         EXPECT_FALSE(t.pose || t.mass || t.scale || t.fields.physics || t.fields.title);
       }},
      {"no id", jsons[1].c_str(), "thing: missing \"id\""},
      {"an empty id", jsons[2].c_str(), "thing.id: expected a text that is not empty"},
      {"a number for the id", jsons[3].c_str(), "thing.id: expected a text"},
      {"an unknown kind", jsons[4].c_str(), "thing.kind: expected one of \"panel\", \"node\""},
      {"no kind", jsons[5].c_str(), "thing: missing \"kind\""},
      {"a list", jsons[6].c_str(), "thing: expected a map"},
      {"title, hidden and minimized", jsons[7].c_str(), "",
       [](const HubThing& t) {
         // hidden and minimized are sent with opposite values, so a reader that swapped the two
         // would fail.
         EXPECT_EQ(t.fields.title, "Crate");
         EXPECT_EQ(t.fields.hidden, true);
         EXPECT_EQ(t.fields.minimized, false);
       }},
      {"a number for the title", jsons[8].c_str(), "thing.title: expected a text"},
      {"a text for hidden", jsons[9].c_str(), "thing.hidden: expected true or false"},
      {"a number for minimized", jsons[10].c_str(), "thing.minimized: expected true or false"},
      {"a number for the text", jsons[11].c_str(), "thing.text: expected a text"},
      {"physics outside the four", jsons[12].c_str(),
       "thing.physics: expected one of \"none\", \"static\", \"dynamic\", \"kinematic\""},
      {"physics, mass and scale", jsons[13].c_str(), "",
       [](const HubThing& t) {
         // Physics stays a text even after its check against the four names, unlike the kind and
         // the shape type, which become enum values.
         EXPECT_EQ(t.fields.physics, "dynamic");
         EXPECT_EQ(t.mass, 2.5);
         EXPECT_EQ(t.scale, 0.5);
       }},
      {"a text for the mass", jsons[14].c_str(), "thing.mass: expected a finite number"},
      {"a zero scale", jsons[15].c_str(), "thing.scale: expected a number above 0"},
      {"a material", jsons[16].c_str(), "",
       [](const HubThing& t) {
         ASSERT_TRUE(t.fields.material);
         EXPECT_EQ(t.fields.material->color, "#ff0000");
         // The colour was sent without "#" and comes back the same way: reading does not rewrite
         // the text or demand the mark.
         EXPECT_EQ(t.fields.material->emission, "00ff00");
         EXPECT_EQ(t.fields.material->opacity, 0.5);
         EXPECT_TRUE(t.fields.material->build_status);
         // The flag is available twice, as a typed field and in the material's own record, and the
         // two must agree.
         EXPECT_EQ(t.fields.material->record["build_status"], true);
       }},
      {"a text for the opacity", jsons[17].c_str(), "thing.material.opacity: expected a finite number"},
      {"a text for the material", jsons[18].c_str(), "thing.material: expected a map"},
      {"a pose with an unnormalised rotation", jsons[19].c_str(), "",
       [](const HubThing& t) {
         ASSERT_TRUE(t.pose);
         // The rotation [0,0,0,2] has length 2 and becomes [0,0,0,1] once normalised, which is no
         // rotation. The pose therefore equals the bare move to (1,2,3). The zero quaternion of
         // the next row has no length to divide by and is refused.
         EXPECT_TRUE(t.pose->is_equal_approx(Transform3D::from_origin(Vec3(1, 2, 3))));
         EXPECT_EQ(t.pose_record()["q"], parse("[0,0,0,2]")) << "the record keeps what was sent";
       }},
      {"a zero rotation", jsons[20].c_str(), "thing.pose.q: a rotation must not be the zero quaternion"},
      {"a boolean in the position", jsons[21].c_str(), "thing.pose.p[1]: expected a finite number"},
      {"an owner and a field the shell does not know", jsons[22].c_str(), "",
       [](const HubThing& t) {
         EXPECT_EQ(t.owner, "system1");
         EXPECT_EQ(t.record["colour_hint"], "warm") << "unknown fields travel in the record";
       }},
      {"a sphere", jsons[23].c_str(), "", [](const HubThing& t) { EXPECT_EQ(t.shape->type, ShapeType::Sphere); }},
      {"a primitive without size", jsons[24].c_str(), "thing.shape: missing \"size\""},
      {"a negative size", jsons[25].c_str(), "thing.shape.size[1]: expected a number above 0"},
      {"a size of two", jsons[26].c_str(), "thing.shape.size: expected a list of 3 numbers"},
      {"a text shape", jsons[27].c_str(), "",
       [](const HubThing& t) {
         EXPECT_EQ(t.shape->type, ShapeType::Text);
         EXPECT_EQ(t.shape->text, "hello");
         EXPECT_EQ(t.shape->height, 0.1);
         // A text shape is measured by its height, so no size is demanded or filled in, while box,
         // sphere, cylinder and capsule need one.
         EXPECT_FALSE(t.shape->size);
       }},
      {"a text shape without text", jsons[28].c_str(), "thing.shape: missing \"text\""},
      {"a model", jsons[29].c_str(), "",
       [](const HubThing& t) {
         EXPECT_TRUE(t.has_shape(ShapeType::Model));
         EXPECT_EQ(t.shape->url, "/packs/a.glb");
         EXPECT_TRUE(t.shape->normalize);
         // A whole number reads as the index. The next row sends 1.5, which leaves the index unset
         // without an error, whereas a wrong type for normalize fails the whole thing.
         EXPECT_EQ(t.shape->tint_material, 2);
       }},
      {"a fractional tint index is ignored", jsons[30].c_str(), "",
       [](const HubThing& t) { EXPECT_FALSE(t.shape->tint_material); }},
      {"a text for normalize", jsons[31].c_str(), "thing.shape.normalize: expected true or false"},
      {"a picture", jsons[32].c_str(), "",
       [](const HubThing& t) {
         EXPECT_TRUE(t.has_shape(ShapeType::Image));
         EXPECT_EQ(t.shape->width, 0.5);
       }},
      {"a picture from elsewhere", jsons[33].c_str(), "thing.shape.url: expected an address under \"/packs/\""},
      {"a picture of no width", jsons[34].c_str(), "thing.shape.width: expected a number above 0"},
      {"an unknown shape", jsons[35].c_str(),
       "thing.shape.type: expected one of \"box\", \"sphere\", \"cylinder\", \"capsule\", \"text\", \"model\", "
       "\"image\""},
      {"a list for the shape", jsons[36].c_str(), "thing.shape: expected a map"},
      {"a web panel", jsons[37].c_str(), "",
       [](const HubThing& t) {
         EXPECT_TRUE(t.is_panel());
         ASSERT_TRUE(t.fields.content);
         EXPECT_EQ(t.fields.content->type, "web");
         EXPECT_EQ(t.fields.content->url, "https://a");
         ASSERT_TRUE(t.panel_size());
         EXPECT_EQ(*t.panel_size(), Vec2(0.8f, 0.5f));
         ASSERT_TRUE(t.px);
         EXPECT_EQ((*t.px)[0], 800.0);
         // On a panel, "size" is a pair at the top level, reached through panel_size(). It must
         // not be taken for the three-number size of a shape.
         EXPECT_FALSE(t.shape);
       }},
      {"a native panel keeps its props", jsons[38].c_str(), "",
       [](const HubThing& t) {
         EXPECT_EQ(t.fields.content->scene, "clock");
         // The props have no typed form checked here; they are reached through the content's
         // record. The reader just requires them to be a map, as the row with a list for props
         // shows.
         EXPECT_EQ(t.fields.content->record["props"]["tz"], "UTC");
       }},
      {"another content type reads (the panel refuses it)", jsons[39].c_str(), "",
       [](const HubThing& t) { EXPECT_EQ(t.fields.content->type, "video"); }},
      {"a web panel without address", jsons[40].c_str(), "thing.content: missing \"url\""},
      {"props that are no map", jsons[41].c_str(), "thing.content.props: expected a map"},
      {"a panel without content", jsons[42].c_str(), "thing: missing \"content\""},
      {"a panel without size", jsons[43].c_str(), "thing: missing \"size\""},
      {"a pixel size below one", jsons[44].c_str(), "thing.px: expected pixel sizes of at least 1"},
  };
  read_all<HubThing>(cases, read_put, check_put);
}

// The same faults that a put refuses are let through in a replay: "floaty" physics is kept and a
// number for the text is dropped. The leniency is narrow, since physics on a node must still be a
// text and the title is still checked.
TEST(HubThing, AReplayTakesAnyTextAndPhysicsOfTheFieldSetButANodeStillWantsTextPhysics) {
  // The texts are string literals here, which live as long as the program, so the rows need no
  // separate owner.
  const std::vector<Case<HubThing>> cases = {
      {"floaty physics and a number for the text",
       R"({"id":"b","kind":"node","physics":"floaty","text":5,"shape":{"type":"box","size":[1,1,1]}})", "",
       [](const HubThing& t) {
         EXPECT_EQ(t.fields.physics, "floaty");
         // The 5 is dropped rather than turned into the text "5".
         EXPECT_FALSE(t.fields.text);
       }},
      {"numeric physics on a node", R"({"id":"b","kind":"node","physics":3,"shape":{"type":"box","size":[1,1,1]}})",
       "thing.physics: expected a text"},
      {"the title is still checked", R"({"id":"b","kind":"node","title":3,"shape":{"type":"box","size":[1,1,1]}})",
       "thing.title: expected a text"},
  };
  read_all<HubThing>(cases, read_replayed, check_replayed);
}

// First the table for sets read on their own, whose errors start at "set" instead of "thing". Then
// one patch is taken through the steps in order: read the thing, read the set, merge the material,
// apply.
TEST(ThingFields, APatchSetReadsOnlyTheFieldSetAndAppliesItToAThing) {
  const std::vector<Case<ThingFields>> cases = {
      {"every field", R"({"title":"T","hidden":false,"text":"hi","physics":"static","size":[1,2],"id":"x"})", "",
       [](const ThingFields& f) {
         EXPECT_EQ(f.title, "T");
         EXPECT_EQ(f.hidden, false);
         EXPECT_EQ(f.text, "hi");
         EXPECT_EQ(f.physics, "static");
         // In a set the size is a pair, as on a panel. Three numbers, which would suit a box, are
         // refused in the next row.
         EXPECT_EQ(f.size, Vec2(1.0f, 2.0f));
         EXPECT_FALSE(f.record.contains("id")) << "keys outside the field set never reach a thing";
       }},
      {"a size of three", R"({"size":[1,2,3]})", "set.size: expected a list of 2 numbers"},
      {"a content without its scene", R"({"content":{"type":"native"}})", "set.content: missing \"scene\""},
      {"a list for a set", R"([])", "set: expected a map"},
  };
  read_all<ThingFields>(cases, read_set, check_set);

  // A patch: the material merges over the stored one, the text goes into
  // the text shape, and the field-set "text" never stays on the thing.
  HubRead<HubThing> label = HubThing::read(parse(
      R"({"id":"l","kind":"node","material":{"color":"#111111","opacity":0.5},"shape":{"type":"text","text":"a"}})"));
  // An ASSERT, because the value is dereferenced next; the reader's own message is printed if the
  // fixture stops reading.
  ASSERT_TRUE(label) << label.error;
  HubThing thing = *label.value;
  // The material carries a colour but no opacity, which lets the test tell a merge from a plain
  // replacement.
  HubRead<ThingFields> read = ThingFields::read(parse(R"({"text":"b","material":{"color":"#222222"},"hidden":true})"));
  ASSERT_TRUE(read) << read.error;
  ThingFields set = *read.value;
  // The merge has to come before apply, while the thing still holds its stored material. The set
  // brings "#222222" and no opacity, so the result takes the new colour and keeps the stored 0.5.
  // Dereferencing the set's material relies on the patch having sent one.
  set.replace_material(ThingMaterial::merged(thing.fields.material, *set.material));
  thing.apply(set);
  EXPECT_EQ(thing.shape->text, "b");
  // The typed shape and the record are two views of one thing, and apply must change both. If the
  // record kept "a", reading it again would bring the old text back.
  EXPECT_EQ(thing.record["shape"]["text"], "b");
  EXPECT_FALSE(thing.record.contains("text"));
  EXPECT_EQ(thing.fields.hidden, true);
  EXPECT_EQ(thing.fields.material->color, "#222222");
  EXPECT_EQ(thing.fields.material->opacity, 0.5);
  // Comparing the whole map also proves that the merge adds no further keys.
  EXPECT_EQ(thing.record["material"], parse(R"({"color":"#222222","opacity":0.5})"));
  EXPECT_TRUE(HubThing::read(thing.record)) << "what a patch leaves still reads";
}

// Each kind of place has its own required fields: a room needs its pose, while a gaze may leave
// its distance out. Rules inside a nested gaze are reported under the full path, as in
// "place.gaze.ray: missing \"o\"".
TEST(HubPlace, EveryPlaceReadsIntoItsFieldsOrNamesTheFirstBadField) {
  const std::vector<Case<Place>> cases = {
      {"room", R"({"at":"room","pose":{"p":[0,1,0]},"mode":"follow"})", "",
       [](const Place& p) {
         EXPECT_EQ(p.at, PlaceAt::Room);
         // No "q" was sent, so the rotation must come out as none.
         EXPECT_TRUE(p.pose.is_equal_approx(Transform3D::from_origin(Vec3(0, 1, 0))));
         EXPECT_EQ(p.mode, "follow");
       }},
      {"room without pose", R"({"at":"room"})", "place: missing \"pose\""},
      {"point", R"({"at":"point","p":[0,1,2]})", "", [](const Place& p) { EXPECT_TRUE(near(p.point, Vec3(0, 1, 2))); }},
      {"front at a distance", R"({"at":"front","distance":2})", "",
       [](const Place& p) {
         EXPECT_EQ(p.at, PlaceAt::Front);
         EXPECT_EQ(p.distance, 2.0);
       }},
      {"gaze without distance", R"({"at":"gaze"})", "", [](const Place& p) { EXPECT_FALSE(p.distance); }},
      {"a text for the distance", R"({"at":"gaze","distance":"far"})", "place.distance: expected a finite number"},
      {"surface near the gaze", R"({"at":"surface","surface":"wall","near":"gaze"})", "",
       [](const Place& p) {
         EXPECT_EQ(p.surface, PlaceSurface::Wall);
         // The text "gaze" is accepted but stored as no point, so near is filled when a list of
         // three numbers is sent, as in the next row. Another text such as "head" is an error and
         // does not fall back to the gaze.
         EXPECT_FALSE(p.near);
       }},
      {"surface near a point", R"({"at":"surface","surface":"table","near":[1,0,1]})", "",
       [](const Place& p) { EXPECT_TRUE(p.near && near(*p.near, Vec3(1, 0, 1))); }},
      {"near another text", R"({"at":"surface","surface":"floor","near":"head"})",
       "place.near: expected \"gaze\" or a list of 3 numbers"},
      {"the ceiling", R"({"at":"surface","surface":"ceiling"})",
       "place.surface: expected one of \"wall\", \"floor\", \"table\""},
      {"beside", R"({"at":"beside","of":"w1","side":"left","gap":0.1})", "",
       [](const Place& p) {
         EXPECT_EQ(p.of, "w1");
         EXPECT_EQ(p.side, PlaceSide::Left);
         EXPECT_EQ(p.gap, 0.1);
       }},
      {"behind", R"({"at":"beside","of":"w1","side":"behind"})",
       "place.side: expected one of \"left\", \"right\", \"above\", \"below\""},
      {"a placement with a gaze", R"({"at":"placement","placement":{"kind":"in_front","distance":2},
           "gaze":{"ray":{"o":[0,1.6,0],"d":[0,0,-2]},
                   "hit":{"point":[0,1,-3],"normal":[0,0,1],"kind":"wall","id":"x"}}})",
       "",
       [](const Place& p) {
         EXPECT_EQ(p.placement.kind, PlacementKind::InFront);
         EXPECT_EQ(p.placement.distance, 2.0f);
         EXPECT_TRUE(p.gaze.supplied);
         // The direction keeps its length of 2. Code that needs a unit vector has to normalise it
         // first.
         EXPECT_TRUE(near(p.gaze.direction, Vec3(0, 0, -2))) << "as sent";
         ASSERT_TRUE(p.gaze.hit);
         EXPECT_EQ(p.gaze.hit->kind, "wall");
         // The hit's extra "id" stays reachable through its record.
         EXPECT_EQ(p.gaze.hit->record["id"], "x");
       }},
      {"a placement with a bad gaze", R"({"at":"placement","placement":{"kind":"in_front"},"gaze":{"ray":{}}})",
       "place.gaze.ray: missing \"o\""},
      {"an unknown at", R"({"at":"orbit"})",
       "place.at: expected one of \"room\", \"point\", \"front\", \"gaze\", \"surface\", \"beside\", \"placement\""},
  };
  // These functions already take a single Record, so they are passed without a wrapper.
  read_all<Place>(cases, &Place::read, &ZMP::place_shape);
}

// Read on their own, these records start their errors at "placement" and "gaze", without the
// "place." that stands in front when they sit inside a place.
TEST(HubPlace, EveryPlacementAndGazeReadsWithItsDefaultsOrNamesTheFirstBadField) {
  // Several rows sit right at a limit. A distance of 10 reads and 10.0001 does not; an edge index
  // of 2147483648 is one above the largest signed 32-bit value and is refused instead of wrapping
  // round to a negative number.
  const std::vector<Case<PlacementRequest>> placements = {
      {"on a surface with defaults", R"({"kind":"on_surface","plane":"p1"})", "",
       [](const PlacementRequest& p) {
         EXPECT_EQ(p.kind, PlacementKind::OnSurface);
         EXPECT_EQ(p.plane, "p1");
         // The one-argument Vec2 sets both parts, so a missing uv means the middle of the plane,
         // 0.5 on each axis of the allowed range from 0 to 1.
         EXPECT_EQ(p.uv, Vec2(0.5f));
         EXPECT_EQ(p.yaw_deg, 0.0f);
       }},
      {"a spot outside the plane", R"({"kind":"on_surface","plane":"p1","uv":[0.5,1.2]})",
       "placement.uv[1]: expected a number from 0 to 1"},
      {"attached with an offset", R"({"kind":"attach_to","thing":"t","anchor":"top","offset":{"p":[0,0.1,0]}})", "",
       [](const PlacementRequest& p) {
         EXPECT_EQ(p.thing, "t");
         EXPECT_EQ(p.anchor, AttachAnchor::Top);
         EXPECT_TRUE(near(p.offset.origin, Vec3(0, 0.1f, 0)));
       }},
      {"attached without anchor", R"({"kind":"attach_to","thing":"t"})", "",
       [](const PlacementRequest& p) { EXPECT_EQ(p.anchor, AttachAnchor::Origin); }},
      {"a bad offset", R"({"kind":"attach_to","thing":"t","offset":{"p":[0,0.1]}})",
       "placement.offset.p: expected a list of 3 numbers"},
      {"grown from an edge", R"({"kind":"grow_from","edge":{"plane":"p","index":2.0},"t":1,"outM":0})", "",
       [](const PlacementRequest& p) {
         EXPECT_EQ(p.edge_plane, "p");
         // The index was sent as 2.0: what counts is that the value is whole, not how it is
         // written.
         EXPECT_EQ(p.edge_index, 2);
         EXPECT_EQ(p.t, 1.0f);
         // Zero is in range for outM and 1 is in range for t, so neither limit may turn into a
         // strict comparison.
         EXPECT_EQ(p.out_m, 0.0f);
       }},
      {"an edge index over 32 bits", R"({"kind":"grow_from","edge":{"plane":"p","index":2147483648}})",
       "placement.edge.index: expected a whole number from 0 to 2147483647"},
      {"out below zero", R"({"kind":"grow_from","edge":{"plane":"p","index":0},"outM":-0.1})",
       "placement.outM: expected a number from 0"},
      {"in front at the limit", R"({"kind":"in_front","distance":10})", "",
       [](const PlacementRequest& p) { EXPECT_EQ(p.distance, 10.0f); }},
      {"in front too far", R"({"kind":"in_front","distance":10.0001})",
       "placement.distance: expected a number above 0 and at most 10"},
      {"on the wall in front", R"({"kind":"on_wall_in_front"})", "",
       [](const PlacementRequest& p) { EXPECT_EQ(p.kind, PlacementKind::OnWallInFront); }},
      {"an unknown kind", R"({"kind":"hover"})",
       "placement.kind: expected one of \"on_surface\", \"on_wall_in_front\", \"attach_to\", \"grow_from\", "
       "\"in_front\""},
  };
  read_all<PlacementRequest>(placements, &PlacementRequest::read, &ZMP::placement_shape);

  // An empty map means that no gaze was given, which is not an error. Once "hit" is present a ray
  // is demanded, even if the hit is null. The direction (0.000001, 0, -0.000009) has a length of
  // about 0.000009 and already counts as zero, so the rule is a small threshold and not a
  // comparison with exact zero.
  const std::vector<Case<HubGaze>> gazes = {
      {"none", R"({})", "", [](const HubGaze& g) { EXPECT_FALSE(g.supplied); }},
      {"a ray without hit", R"({"ray":{"o":[0,1.6,0],"d":[0,0,-1]},"hit":null})", "",
       [](const HubGaze& g) {
         EXPECT_TRUE(g.supplied);
         EXPECT_TRUE(near(g.origin, Vec3(0, 1.6f, 0)));
         // A null hit reads the same as a hit that was left out.
         EXPECT_FALSE(g.hit);
       }},
      {"a nearly zero direction", R"({"ray":{"o":[0,0,0],"d":[0.000001,0,-0.000009]}})",
       "gaze.ray.d: a direction must not be zero"},
      {"a hit without kind", R"({"ray":{"o":[0,0,0],"d":[0,0,-1]},"hit":{"point":[0,0,-2],"normal":[0,0,1]}})",
       "gaze.hit: missing \"kind\""},
      {"a hit without a ray", R"({"hit":null})", "gaze: missing \"ray\""},
  };
  read_all<HubGaze>(gazes, &HubGaze::read, &ZMP::gaze_shape);
}

// An op is checked here without being read into a value. Its fields are named from their own name,
// as in "seconds", while a missing field or a bad op name is reported under "op". Faults in a
// nested thing, set or place carry the paths that the tables above use.
TEST(ZMP, AnOpCheckNamesTheFieldThatBrokeItsRule) {
  // Pairs of an op and the exact message, with "" for an op that passes. The size of 513 is one
  // above its limit, and the remove row shows that a place is checked on that op too.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"op":"toast","text":"hi","seconds":"3"})", "seconds: expected a finite number"},
      {R"({"op":"look","from":"wearer","size":513})", "size: expected a whole number from 64 to 512"},
      {R"({"op":"remove","id":"a","place":{"at":"ceiling"}})",
       "place.at: expected one of \"room\", \"point\", \"front\", \"gaze\", \"surface\", \"beside\", \"placement\""},
      {R"({"op":"put","thing":{"id":"b","kind":"node","shape":{"type":"box","size":[1,0,1]}}})",
       "thing.shape.size[1]: expected a number above 0"},
      {R"({"op":"patch","id":"a","set":{"physics":"floaty"}})",
       "set.physics: expected one of \"none\", \"static\", \"dynamic\", \"kinematic\""},
      {R"({"op":"browse","id":"w","action":"load"})", "op: missing \"url\""},
      {R"({"op":"launch"})", "op: \"launch\" is not an op of this shell"},
      {R"({"op":1})", "op: expected a text"},
      {R"({"op":"snapshot"})", ""},
  };
  // The JSON is streamed into the failure because this loop has no trace to name the row.
  for (const auto& [json, rule] : cases) EXPECT_EQ(ZMP::op_shape(parse(json)).failed, rule) << json;
}
