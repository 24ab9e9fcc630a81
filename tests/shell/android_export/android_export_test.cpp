// The Android export step on temporary project folders: staging the web
// view plug-in's source, the manifest entry, targets it leaves alone, and
// what a failed step says.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "scripts/android_export/android_export.h"

namespace orv::test {
namespace {

namespace ax = orv::android_export;
namespace stdfs = std::filesystem;

// A project folder made on construction and removed with all it holds when the object goes out of
// scope, so a loop that declares one per pass starts each case from an empty folder.
struct Project {
  stdfs::path root = fs::make_temp_dir("orvane_android_export");
  ~Project() {
    // The overload that fills an error code does not throw when a removal fails, and a destructor
    // must not let an exception out.
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }
  stdfs::path manifest() const { return root / "android" / "build" / "AndroidManifest.xml"; }
  // Makes the missing parent folders, then replaces the whole file. The stream is a temporary,
  // closed at the end of its statement, so the text has been handed over before the export step
  // reads it.
  void write(const stdfs::path& path, const std::string& text) const {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  void write_source(const std::string& text) const { write(ax::plugin_source(root), text); }
  void write_manifest(const std::string& text) const { write(manifest(), text); }
  // Collects over every run of the same Project and is not cleared between them, so a check after
  // a second run would also see what the first reported.
  std::vector<std::string> errors;
  bool run(const std::string& target) {
    return ax::run_export(target, root, manifest(), [this](const std::string& e) { errors.push_back(e); });
  }
};

// A file that cannot be opened reads as an empty string, so a missing copy shows up as a failed
// comparison rather than an exception.
std::string read(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search moves on by one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const char* kManifest =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\"com.quenvar.orvanereality\">\n"
    "    <application android:label=\"Orvane\">\n"
    "        <activity android:name=\".Main\" />\n"
    "    </application>\n"
    "</manifest>\n";

// The entry exactly as the step must write it, spaces included. It is built from the step's own
// key and class, so the tests follow a change to either.
std::string entry() {
  return "<meta-data android:name=\"" + ax::registration_key() + "\" android:value=\"" + ax::PLUGIN_CLASS + "\" />";
}

TEST(AndroidExport, AnAndroidExportStagesThePluginUnderItsPackageAndRegistersItOnceEvenWhenRepeated) {
  Project p;
  p.write_source("class WebPanelPlugin { /* one */ }\n");
  p.write_manifest(kManifest);
  ASSERT_TRUE(p.run("android"));
  EXPECT_TRUE(p.errors.empty());
  // Spelled out rather than built from the step's helpers, so a change to the package folders or
  // the file name fails here.
  const stdfs::path copy = p.root / "android/build/src/com/quenvar/orvanereality/WebPanelPlugin.java";
  EXPECT_EQ(read(copy), "class WebPanelPlugin { /* one */ }\n");
  EXPECT_EQ(ax::registration_key(), std::string(ax::REGISTRATION_PREFIX) + "WebPanel");
  const std::string once = read(p.manifest());
  EXPECT_EQ(count(once, entry()), 1) << once;
  EXPECT_LT(once.find("<application"), once.find(entry()));
  EXPECT_LT(once.find(entry()), once.find("</application>")) << "inside the application element";
  EXPECT_NE(once.find("<activity android:name=\".Main\" />"), std::string::npos) << "the rest is kept";

  // The next export takes the project's current file and adds no second entry.
  p.write_source("class WebPanelPlugin { /* two */ }\n");
  ASSERT_TRUE(p.run("android"));
  EXPECT_EQ(read(copy), "class WebPanelPlugin { /* two */ }\n");
  // Compares the whole manifest, so a second entry, a moved one or even changed white space would
  // fail.
  EXPECT_EQ(read(p.manifest()), once);
}

TEST(AndroidExport, OtherTargetsNeitherStageNorTouchTheManifest) {
  // "Android" and the empty string show that the target must match "android" exactly, letter case
  // included.
  for (const char* target : {"linux", "pcvr_ad", "windows", "Android", ""}) {
    Project p;
    p.write_source("x");
    p.write_manifest(kManifest);
    EXPECT_TRUE(p.run(target)) << target;
    EXPECT_FALSE(stdfs::exists(ax::staging_folder(p.root))) << target;
    EXPECT_EQ(read(p.manifest()), kManifest) << target;
    EXPECT_TRUE(p.errors.empty()) << target;
  }
}

TEST(AndroidExport, AStepThatCannotStageNamesTheSourceAndTheSystemsReasonAndFailsTheExport) {
  struct Case {
    const char* what;
    bool source;
    bool blocked;  // a plain file stands where the build folder should be
    const char* reason;
  };
  // The reasons are the system's texts for the two failures: the first case has no file to copy,
  // the second has a plain file at android/build, below which no folder can be made.
  const Case cases[] = {
      {"no source", false, false, "No such file or directory"},
      {"build folder blocked", true, true, "Not a directory"},
  };
  for (const Case& c : cases) {
    Project p;
    if (c.source) p.write_source("x");
    stdfs::create_directories(p.root / "android");
    if (c.blocked) p.write(p.root / "android" / "build", "not a folder");
    // Kept in the root because the usual place lies under android/build, which one of the cases
    // turns into a plain file. Project::run would pass the usual place, so the step is called
    // directly below.
    const stdfs::path manifest = p.root / "AndroidManifest.xml";
    p.write(manifest, kManifest);
    std::vector<std::string> errors;
    const bool ok = ax::run_export("android", p.root, manifest, [&](const std::string& e) { errors.push_back(e); });
    EXPECT_FALSE(ok) << c.what;
    ASSERT_EQ(errors.size(), 1u) << c.what;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the text.
    EXPECT_EQ(errors[0].rfind("Could not stage " + ax::plugin_source(p.root).string() + ": ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    EXPECT_EQ(count(read(manifest), entry()), 1) << c.what << ": the entry is added all the same";
  }
}

TEST(AndroidExport, TheEntryGoesIntoEveryFormOfApplicationElementAndReplacesAnOlderOne) {
  // Same key as the current entry but another class: it must be replaced, since adding beside it
  // would register the key twice.
  const std::string older =
      "<meta-data android:name=\"" + ax::registration_key() + "\" android:value=\"com.example.Old\" />";
  struct Case {
    const char* what;
    std::string manifest;
    bool ok;
  };
  // The "application-info" case has a name that merely starts with "application", so a plain text
  // search for the tag's opening would wrongly accept it.
  const Case cases[] = {
      {"self-closing", "<manifest>\n    <application android:label=\"x\"/>\n</manifest>\n", true},
      {"on one line", "<manifest><application><activity/></application></manifest>", true},
      {"with an older entry", "<manifest>\n    <application>\n        " + older + "\n    </application>\n</manifest>\n", true},
      {"another element's name", "<manifest><application-info/></manifest>", false},
      {"no application", "<manifest></manifest>", false},
  };
  for (const Case& c : cases) {
    // The entry is added in place, so each case works on a copy and keeps its own text to compare
    // with.
    std::string xml = c.manifest;
    EXPECT_EQ(ax::add_manifest_entry(xml), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(xml, c.manifest) << c.what << ": left as it was";
      continue;
    }
    EXPECT_EQ(count(xml, entry()), 1) << c.what << "\n" << xml;
    EXPECT_EQ(xml.find("com.example.Old"), std::string::npos) << c.what;
    EXPECT_LT(xml.find(entry()), xml.find("</application>")) << c.what << "\n" << xml;
    // Opening up a self-closing element must not leave a second application element beside it.
    EXPECT_EQ(count(xml, "<application"), 1) << c.what;
    std::string again = xml;
    ASSERT_TRUE(ax::add_manifest_entry(again));
    EXPECT_EQ(again, xml) << c.what << ": a second pass changes nothing";
  }
}

// The build tool itself, as the Android build runs it.
TEST(AndroidExport, TheToolExitsWithTheStepsOutcomeAndSaysWhatFailed) {
  Project p;
  p.write_source("class WebPanelPlugin {}\n");
  p.write_manifest(kManifest);
  const std::string tool = ORVANE_ANDROID_EXPORT_TOOL;
  // Runs the tool through the shell and returns its exit code, or -1 when it did not exit
  // normally. The quotes keep a path with spaces in one piece, and each run overwrites the log, so
  // err holds only the latest run's output.
  auto run = [&](const std::string& target, std::string* err) {
    const std::string log = (p.root / "stderr.txt").string();
    const std::string cmd = "'" + tool + "' '" + target + "' '" + p.root.string() + "' '" + p.manifest().string() +
                            "' 2>'" + log + "'";
    // This is a wait status, not the exit code: on Linux an exit code of 1 comes back as 256,
    // hence the macros below.
    const int status = std::system(cmd.c_str());
    *err = read(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string err;
  EXPECT_EQ(run("android", &err), 0) << err;
  EXPECT_TRUE(stdfs::exists(ax::staging_folder(p.root) / ax::SOURCE_FILE));
  EXPECT_EQ(count(read(p.manifest()), entry()), 1);
  // The copy staged by the first run is still there, yet the step must fail once the project's own
  // source is gone.
  stdfs::remove(ax::plugin_source(p.root));
  EXPECT_EQ(run("android", &err), 1);
  EXPECT_EQ(err.rfind("Orvane WebPanel: Could not stage ", 0), 0u) << err;
  // The source is still missing here, so this also shows that another target does not need it.
  EXPECT_EQ(run("linux", &err), 0) << "nothing to do for the desktop";
}

}  // namespace
}  // namespace orv::test
