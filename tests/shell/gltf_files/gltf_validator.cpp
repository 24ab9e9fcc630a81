/*
 * Runs the validator script in a Node child process and turns the lines it prints into a report,
 * which one function then turns into test failures. Each line is tried as an issue, then as a
 * file's summary; anything else is kept to explain an abnormal exit. The exit status is weighed
 * after the lines are parsed, since status 1 is judged by whether an error was read.
 */
#include "tests/shell/gltf_files/gltf_validator.h"

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace orv::test {

namespace {

// "<file>: <severity> <CODE> <pointer>: <message>"
bool parse_issue(const std::string& line, GltfIssue& out) {
  for (const char* severity : {"error", "warning"}) {
    const std::string mark = std::string(": ") + severity + " ";
    const std::size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    const std::size_t code = at + mark.size();
    const std::size_t pointer = line.find(' ', code);
    // A missing pointer passes npos on, so the one check below covers both. In "a.glb: error X /m:
    // bad" the marks fall at 5, 14 and 17, giving "a.glb", "X", "/m" and "bad".
    const std::size_t message = pointer == std::string::npos ? pointer : line.find(": ", pointer);
    if (message == std::string::npos) return false;
    out = {line.substr(0, at), severity, line.substr(code, pointer - code), line.substr(pointer + 1, message - pointer - 1),
           line.substr(message + 2)};
    return true;
  }
  return false;
}

// "<file>: <n> errors, <m> warnings"
bool parse_summary(const std::string& line, std::string& file) {
  // Searching from the right keeps a path that itself contains ": " whole: "a: b.glb: 0 errors, 0
  // warnings" gives "a: b.glb".
  const std::size_t at = line.rfind(": ");
  if (at == std::string::npos || line.find(" errors, ", at) == std::string::npos) return false;
  file = line.substr(0, at);
  return true;
}

}  // namespace

std::vector<GltfIssue> GltfReport::errors() const {
  std::vector<GltfIssue> out;
  for (const GltfIssue& i : issues)
    if (i.severity == "error") out.push_back(i);
  return out;
}

std::vector<GltfIssue> GltfReport::of(const std::string& file) const {
  std::vector<GltfIssue> out;
  for (const GltfIssue& i : issues)
    if (i.file == file) out.push_back(i);
  return out;
}

GltfReport validate_gltf(const std::vector<std::string>& targets) {
  GltfReport report;
  ChildProcess node;
  std::vector<std::string> args{ORVANE_GLTF_VALIDATE_JS};
  args.insert(args.end(), targets.begin(), targets.end());
  if (!node.start(ORVANE_NODE_PROGRAM, args)) {
    report.failure = std::string("could not start ") + ORVANE_NODE_PROGRAM;
    return report;
  }
  const std::optional<int> status = node.wait_exit(std::chrono::minutes(3));
  std::string unparsed;
  for (const std::string& line : node.lines()) {
    GltfIssue issue;
    std::string file;
    if (parse_issue(line, issue)) report.issues.push_back(issue);
    else if (parse_summary(line, file)) report.checked.push_back(file);
    else unparsed += line + "\n";
  }
  // Status 1 with errors named is an ordinary result and leaves failure empty; filling it would
  // add a second test failure to each refused file.
  if (!status) report.failure = "the validator did not finish in time";
  else if (*status > 1) report.failure = "the validator stopped (status " + std::to_string(*status) + "):\n" + unparsed;
  else if (*status == 1 && report.errors().empty()) report.failure = "the validator failed without naming an error";
  return report;
}

void expect_no_gltf_errors(const GltfReport& report) {
  EXPECT_EQ(report.failure, "");
  for (const GltfIssue& i : report.issues) {
    if (i.severity == "error") ADD_FAILURE() << i.file << " " << i.pointer << ": " << i.code << ": " << i.message;
    else std::printf("%s %s: warning %s: %s\n", i.file.c_str(), i.pointer.c_str(), i.code.c_str(), i.message.c_str());
  }
}

}  // namespace orv::test
