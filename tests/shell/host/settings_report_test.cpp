// The start-up report of settings files that do not load or hold a key of
// the wrong type.
#include "shell/host/settings_report.h"

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/paths.h"
#include "shell/core/user_settings.h"

using namespace orv;
using namespace orv::shell;

TEST(SettingsReport, NamesEachFileThatDoesNotLoadAndEachKeyOfTheWrongType) {
  const std::string dir = fs::make_temp_dir("orvane-settings");
  const std::vector<SettingKey> keys = {
      {"link", "hub_url", SettingKind::Text}, {"room", "mapping_enabled", SettingKind::Boolean},
      {"display", "sharpness", SettingKind::Integer}};
  struct Case {
    const char* name;
    const char* text;  // null: no file; "<dir>": a folder in its place
    std::vector<std::string> problems;  // with "<path>" for the file's path
  };
  // The kind is judged by how a value is written: 2 is accepted for sharpness, while 2.0 is a real
  // number and is refused although its value is whole.
  const Case cases[] = {
      {"a missing file is no problem", nullptr, {}},
      {"keys of the right types, and keys the shell does not read",
       "[link]\nhub_url = \"ws://h/zmp\"\nother = 3\n[room]\nmapping_enabled = false\n[display]\nsharpness = 2\n", {}},
      {"a file that does not parse names its line", "[link]\nhub_url = \"ws://h/zmp\"\nroom = [\n",
       {"settings file <path> does not parse ("}},
      {"a folder where the file should be", "<dir>",
       {"settings file <path> cannot be read (Is a directory); its settings are skipped"}},
      {"every key of the wrong type is named",
       "[link]\nhub_url = 8770\n[room]\nmapping_enabled = \"yes\"\n[display]\nsharpness = 2.0\n",
       {"settings file <path>: [link] hub_url should be a text, not an integer; it is ignored",
        "settings file <path>: [room] mapping_enabled should be true or false, not a text; it is ignored",
        "settings file <path>: [display] sharpness should be a whole number, not a real number; it is ignored"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a path of its own, from case-0.cfg on, so that the folder or file of one never
    // stands in the way of the next.
    const std::string path = fs::join(dir, "case-" + std::to_string(n++) + ".cfg");
    // The null test comes first because a std::string must not be built from a null pointer. A
    // null text takes neither branch, so nothing exists at the path.
    if (c.text && std::string(c.text) == "<dir>") {
      ASSERT_EQ(fs::make_dirs(path), Error::Ok);
    } else if (c.text) {
      ASSERT_EQ(fs::write_file(path, c.text), Error::Ok);
    }
    const std::vector<std::string> got = settings_problems({SettingsFile{path, keys}});
    ASSERT_EQ(got.size(), c.problems.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      std::string want = c.problems[i];
      // 6 is the length of the placeholder. Each expected text must hold it, or find gives npos
      // and replace throws.
      want.replace(want.find("<path>"), 6, path);
      // Only the beginning is compared, because the expected text for the parse failure stops at
      // the bracket, before the parser's own words.
      EXPECT_EQ(got[i].substr(0, want.size()), want);
    }
    if (c.text && std::string(c.text).find("room = [") != std::string::npos) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_NE(got[0].find("at line 3"), std::string::npos) << got[0];
      EXPECT_NE(got[0].find("); its settings are skipped"), std::string::npos) << got[0];
    }
  }
  (void)fs::remove_all(dir);
}

TEST(SettingsReport, TheBrowsersBoundsInTheWearersFileMustBeWholeNumbers) {
  const std::string dir = fs::make_temp_dir("orvane-settings-web");
  Paths paths = Paths::from_environment();
  // The user directory is moved before the path is asked for, so the wearer's file lands in the
  // temporary folder.
  paths.set_user_dir(dir);
  const std::string user = paths.user(USER_SETTINGS);
  ASSERT_EQ(fs::write_file(user, "[web]\npage_memory_mb = 512\ncache_mb = \"big\"\nload_timeout_s = 2.5\n"), Error::Ok);
  std::vector<std::string> got;
  // The shell's own list decides which files and keys are read here, so problems that name another
  // path are left out. page_memory_mb = 512 is a whole number and gives none, which leaves two.
  for (const std::string& p : settings_problems(shell_settings_files(paths)))
    if (p.find(user) != std::string::npos) got.push_back(p);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "settings file " + user + ": [web] cache_mb should be a whole number, not a text; it is ignored",
                     "settings file " + user +
                         ": [web] load_timeout_s should be a whole number, not a real number; it is ignored"}));
  (void)fs::remove_all(dir);
}
