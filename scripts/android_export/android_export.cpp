/*
 * Copies the plug-in's Java source into the Android build tree and writes its meta-data entry into
 * the manifest. run_export drives both steps: stage_plugin does the file work, then
 * add_manifest_entry edits the manifest text in memory, and the result replaces the file through a
 * rename. The same registration key is used to write the entry and to find old ones, so repeated
 * exports do not pile up entries. File system failures come back as error codes and become
 * messages for the caller's callback.
 */
#include "scripts/android_export/android_export.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orv::android_export {

namespace fs = std::filesystem;

fs::path plugin_source(const fs::path& project) { return project / "android" / SOURCE_FILE; }

fs::path staging_folder(const fs::path& project) { return project / "android" / "build" / "src" / PACKAGE_PATH; }

std::string registration_key() { return std::string(REGISTRATION_PREFIX) + SINGLETON; }

Staged stage_plugin(const fs::path& project) {
  Staged out;
  const fs::path source = plugin_source(project);
  // Fills in the message and returns a copy of out with ok still false, so each step below can
  // bail out in one line.
  auto fail = [&](const std::error_code& ec) {
    out.error = "Could not stage " + source.string() + ": " + ec.message();
    return out;
  };
  std::error_code ec;
  const fs::path folder = fs::absolute(staging_folder(project), ec);
  if (ec) return fail(ec);
  fs::create_directories(folder, ec);
  if (ec) return fail(ec);
  // Set before the copy is tried, so after a failed copy the path is filled in although ok is
  // false; check ok first.
  out.copy = folder / SOURCE_FILE;
  fs::copy_file(source, out.copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec);
  out.ok = true;
  return out;
}

namespace {

std::string entry_line() {
  return std::string("<meta-data android:name=\"") + registration_key() + "\" android:value=\"" + PLUGIN_CLASS +
         "\" />";
}

// Removes every meta-data element that names the plug-in's key.
void drop_entries(std::string& xml) {
  // The closing quote is part of the key, so an entry whose name merely starts with this key does
  // not match.
  const std::string key = "android:name=\"" + registration_key() + "\"";
  // Searches from the start each time because the erase shifts the text. Every pass removes the
  // match it found or returns, so the loop ends.
  for (std::size_t at = xml.find(key); at != std::string::npos; at = xml.find(key)) {
    const std::size_t open = xml.rfind("<meta-data", at);
    const std::size_t close = xml.find("/>", at);
    if (open == std::string::npos || close == std::string::npos) return;
    // Takes the indentation and one line break along with the element, so replacing an entry
    // leaves no blank line behind.
    std::size_t from = open;
    while (from > 0 && (xml[from - 1] == ' ' || xml[from - 1] == '\t')) --from;
    std::size_t to = close + 2;
    if (to < xml.size() && xml[to] == '\n') ++to;
    xml.erase(from, to - from);
  }
}

}  // namespace

bool add_manifest_entry(std::string& manifest) {
  // All edits go to a copy that is moved back only at the end, so every false return leaves the
  // caller's text untouched.
  std::string xml = manifest;
  std::size_t open = xml.find("<application");
  // "<application" and not a longer name such as "<application-x".
  while (open != std::string::npos && !(open + 12 < xml.size() && (xml[open + 12] == '>' || xml[open + 12] == '/' ||
                                                                    std::isspace(static_cast<unsigned char>(xml[open + 12])))))
    open = xml.find("<application", open + 1);
  if (open == std::string::npos) return false;
  const std::size_t tag_end = xml.find('>', open);
  if (tag_end == std::string::npos) return false;
  drop_entries(xml);
  open = xml.find("<application");
  std::size_t end = xml.find('>', open);
  const std::string line = "        " + entry_line() + "\n";
  if (xml[end - 1] == '/') {
    // A self-closing application element gets a body.
    xml.replace(end - 1, 2, ">\n" + line + "    </application>");
  } else {
    const std::size_t close = xml.find("</application>", end);
    if (close == std::string::npos) return false;
    std::size_t line_start = close;
    while (line_start > 0 && (xml[line_start - 1] == ' ' || xml[line_start - 1] == '\t')) --line_start;
    // With other text before the closing tag on its line, as in "<application></application>", the
    // entry starts a new line and the tag moves to its own. Otherwise the entry goes in as a whole
    // line above, keeping the tag's indentation.
    if (line_start > 0 && xml[line_start - 1] != '\n') {
      xml.insert(close, "\n" + line + "    ");
    } else {
      xml.insert(line_start, line);
    }
  }
  manifest = std::move(xml);
  return true;
}

bool run_export(const std::string& target, const fs::path& project, const fs::path& manifest_path,
                const std::function<void(const std::string&)>& error) {
  if (target != TARGET) return true;
  bool ok = true;
  const Staged staged = stage_plugin(project);
  if (!staged.ok) {
    error(staged.error);
    // Carries on to the manifest so that its problems are reported in the same run; the final
    // result is still false.
    ok = false;
  }
  std::ifstream in(manifest_path, std::ios::binary);
  if (!in) {
    error("Could not read the manifest " + manifest_path.string());
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Closed before the rename, since Windows refuses to replace a file that is open.
  in.close();
  std::string manifest = text.str();
  if (!add_manifest_entry(manifest)) {
    error("The manifest " + manifest_path.string() + " has no application element");
    return false;
  }
  // Written beside it and renamed, so a failed write leaves the manifest whole.
  const fs::path part = manifest_path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << manifest;
    // Flushing brings out errors that buffering would hide, and also catches a file that never
    // opened.
    if (!out.flush()) {
      error("Could not write the manifest " + manifest_path.string());
      std::error_code ignored;
      fs::remove(part, ignored);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(part, manifest_path, ec);
  if (ec) {
    error("Could not write the manifest " + manifest_path.string() + ": " + ec.message());
    // Reuses ec, so the message above has to be built first.
    fs::remove(part, ec);
    return false;
  }
  return ok;
}

}  // namespace orv::android_export
