#pragma once

// The examples of a Markdown guide, as its tests read them: each fenced
// block (or table) that follows a marker line `<!-- kind: name -->`
// ("example", "answer", "event", "frame", "commands", "table"), and the
// rule by which a record the program sent matches the one the guide shows.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"

namespace orv::test {

// One marked block of the guide.
struct GuideBlock {
  std::string kind;  // "example", "answer", ...
  std::string name;
  std::string text;  // the fenced block's lines, without the fences
  int line = 0;      // of the marker, counting from 1
  // The block read as JSON (null when it is none, as a commands block is).
  Record json;
  bool is_json = false;
};

// The marked blocks in the order the guide gives them. `error` names the
// first marker without a block after it, or a "json" block that does not
// parse.
struct GuideRead {
  std::vector<GuideBlock> blocks;
  std::string error;

  const GuideBlock* find(std::string_view kind, std::string_view name) const {
    for (const GuideBlock& b : blocks)
      if (b.kind == kind && b.name == name) return &b;
    return nullptr;
  }
  std::vector<const GuideBlock*> all(std::string_view kind) const {
    std::vector<const GuideBlock*> out;
    for (const GuideBlock& b : blocks)
      if (b.kind == kind) out.push_back(&b);
    return out;
  }
};

namespace guide_detail {

inline std::string trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return "";
  const std::size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// "kind: name" of a marker line, or nothing for any other line.
inline std::optional<std::pair<std::string, std::string>> marker(const std::string& line) {
  const std::string t = trimmed(line);
  if (!t.starts_with("<!--") || !t.ends_with("-->")) return std::nullopt;
  const std::string inside = trimmed(std::string_view(t).substr(4, t.size() - 7));
  const std::size_t colon = inside.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string kind = trimmed(std::string_view(inside).substr(0, colon));
  const std::string name = trimmed(std::string_view(inside).substr(colon + 1));
  if (kind.empty() || name.empty() || kind.find(' ') != std::string::npos) return std::nullopt;
  return std::make_pair(kind, name);
}

}  // namespace guide_detail

inline GuideRead read_guide_text(const std::string& text) {
  using namespace guide_detail;
  GuideRead out;
  const std::vector<std::string> lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto m = marker(lines[i]);
    if (!m) continue;
    GuideBlock b;
    b.kind = m->first;
    b.name = m->second;
    b.line = int(i) + 1;
    // The block's opening fence is the next line that is not blank.
    std::size_t open = i + 1;
    while (open < lines.size() && trimmed(lines[open]).empty()) ++open;
    if (open < lines.size() && trimmed(lines[open]).starts_with("|")) {
      // A table: its rows, as they stand.
      std::size_t row = open;
      for (; row < lines.size() && trimmed(lines[row]).starts_with("|"); ++row) b.text += trimmed(lines[row]) + "\n";
      out.blocks.push_back(std::move(b));
      i = row - 1;
      continue;
    }
    if (open >= lines.size() || !trimmed(lines[open]).starts_with("```")) {
      out.error = "line " + std::to_string(b.line) + ": the marker " + b.kind + ": " + b.name +
                  " is not followed by a fenced block or a table";
      return out;
    }
    const std::string info = trimmed(trimmed(lines[open]).substr(3));
    std::size_t close = open + 1;
    while (close < lines.size() && trimmed(lines[close]) != "```") ++close;
    if (close >= lines.size()) {
      out.error = "line " + std::to_string(open + 1) + ": a fenced block that never closes";
      return out;
    }
    for (std::size_t k = open + 1; k < close; ++k) b.text += lines[k] + "\n";
    if (info == "json") {
      const auto parsed = rec::parse(b.text);
      if (!parsed) {
        out.error = "line " + std::to_string(b.line) + ": the block of " + b.kind + ": " + b.name + " is not JSON";
        return out;
      }
      b.json = *parsed;
      b.is_json = true;
    }
    out.blocks.push_back(std::move(b));
    i = close;
  }
  return out;
}

inline GuideRead read_guide(const std::string& path) {
  const auto text = fs::read_file(path);
  if (!text) return GuideRead{{}, "cannot read " + path};
  return read_guide_text(*text);
}

// Whether `sent` is what the guide shows as `shown`, and where not: "" when
// it matches, else the path of the first difference and both values.
//
// The guide shows whole records: an object has exactly the keys shown;
// texts and booleans are as shown, except that a text ending in "…" only
// gives the start of the text and the text "…" alone stands for any value
// (a refusal's reason goes in its own "detail", so a "msg" is whole);
// numbers, which differ from run to run (poses, times), need only be
// numbers; lists have the length shown.
inline std::string guide_mismatch(const Record& shown, const Record& sent, const std::string& where = "") {
  static const std::string kMore = "\u2026";
  auto differ = [&](const std::string& why) {
    return (where.empty() ? std::string("the record") : where) + ": " + why + " (the guide shows " +
           rec::dump(shown) + ", the program sent " + rec::dump(sent) + ")";
  };
  if (shown.is_string()) {
    const std::string& s = shown.get_ref<const std::string&>();
    if (s == kMore) return "";
    if (!sent.is_string()) return differ("not a text");
    const std::string& t = sent.get_ref<const std::string&>();
    if (s.size() > kMore.size() && s.ends_with(kMore)) {
      const std::string start = s.substr(0, s.size() - kMore.size());
      return t.starts_with(start) ? "" : differ("another text");
    }
    return t == s ? "" : differ("another text");
  }
  if (shown.is_number()) return sent.is_number() ? "" : differ("not a number");
  if (shown.is_boolean() || shown.is_null()) return shown == sent ? "" : differ("another value");
  if (shown.is_array()) {
    if (!sent.is_array()) return differ("not a list");
    if (sent.size() != shown.size()) return differ("a list of another length");
    for (std::size_t i = 0; i < shown.size(); ++i) {
      std::string d = guide_mismatch(shown[i], sent[i], where + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
    return "";
  }
  if (shown.is_object()) {
    if (!sent.is_object()) return differ("not an object");
    for (const auto& [key, value] : shown.items()) {
      if (!sent.contains(key)) return differ("no \"" + key + "\"");
      std::string d = guide_mismatch(value, sent[key], where.empty() ? key : where + "." + key);
      if (!d.empty()) return d;
    }
    for (const auto& [key, value] : sent.items())
      if (!shown.contains(key)) return differ("a \"" + key + "\" the guide does not show");
    return "";
  }
  return differ("a value of another kind");
}

}  // namespace orv::test
