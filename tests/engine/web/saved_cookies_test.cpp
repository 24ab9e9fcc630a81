// The saved copy of a browser's persistent cookies: what is kept of an
// answer, what a browser lacks of the copy, and the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "engine/core/file_io.h"
#include "engine/web/saved_cookies.h"

namespace {

using orv::Record;
namespace saved_cookies = orv::saved_cookies;

// A cookie as "Storage.getCookies" reports it.
Record cookie(const std::string& name, const std::string& domain, bool session = false) {
  // The value follows from the name alone, so cookies that share a name but not a domain carry the
  // same value: both "a" cookies below hold "v-a". A session cookie differs in two fields, the
  // flag and an expiry of -1.
  return Record{{"name", name},
                {"value", "v-" + name},
                {"domain", domain},
                {"path", "/"},
                {"expires", session ? -1.0 : 1798864526.5},
                {"size", 7},
                {"httpOnly", true},
                {"secure", true},
                {"session", session},
                {"sameSite", "Lax"},
                {"priority", "Medium"},
                {"sourceScheme", "Secure"},
                {"sourcePort", 443}};
}

// Both `persistent` and `missing` take the browser's whole answer, an object with the list under
// "cookies", not the bare list.
Record answer(Record cookies) { return Record{{"cookies", std::move(cookies)}}; }

TEST(SavedCookies, OnlyPersistentNamedCookiesAreKeptAsCookieParameters) {
  Record partitioned = cookie("part", "example.test");
  partitioned["partitionKey"] = Record{{"topLevelSite", "https://top.test"}, {"hasCrossSiteAncestor", false}};
  Record opaque = cookie("opaque", "example.test");
  opaque["partitionKeyOpaque"] = true;
  // Seven entries go in and three come out, in their order: "host", ".domain" and "part". The
  // session cookie, the one with an empty name, the one with an opaque partition key and the plain
  // string are dropped without spoiling the rest.
  const Record kept = saved_cookies::persistent(answer(Record::array(
      {cookie("host", "example.test"), cookie(".domain", ".example.test"), cookie("login", "example.test", true),
       cookie("", "example.test"), opaque, partitioned, Record("not a cookie")})));
  // Stops the test here on a wrong count, since the checks below index up to `kept[2]`.
  ASSERT_EQ(kept.size(), 3u) << kept.dump();
  // Everything the browser needs to make it again, nothing it computes itself.
  EXPECT_EQ(kept[0], (Record{{"name", "host"},
                             {"value", "v-host"},
                             {"domain", "example.test"},
                             {"path", "/"},
                             {"expires", 1798864526.5},
                             {"httpOnly", true},
                             {"secure", true},
                             {"sameSite", "Lax"},
                             {"priority", "Medium"},
                             {"sourceScheme", "Secure"},
                             {"sourcePort", 443}}));
  EXPECT_EQ(kept[1]["domain"], ".example.test") << "a domain cookie keeps its dot";
  EXPECT_EQ(kept[2]["partitionKey"], partitioned["partitionKey"]);

  // A null, a text, a "cookies" that is no list and a list in place of the object each give an
  // empty array, so a caller can loop over the result unchecked.
  for (const Record& odd : {Record(), Record("text"), Record{{"cookies", 3}}, Record::array()})
    EXPECT_EQ(saved_cookies::persistent(odd), Record::array()) << odd.dump();
}

TEST(SavedCookies, ABrowserLacksOnlyTheSavedCookiesItHasNoCookieOfTheSameKeyFor) {
  // The two "a" cookies differ only in the leading dot of their domain, which is enough to make
  // them separate keys.
  const Record saved = saved_cookies::persistent(
      answer(Record::array({cookie("a", "example.test"), cookie("a", ".example.test"), cookie("b", "example.test")})));
  // Same name, domain and path as the first saved cookie, with only the value changed. It counts
  // as held, so the saved value is not put back over the browser's own.
  Record newer = cookie("a", "example.test");
  newer["value"] = "newer";
  // This one and `partitioned` each differ from the saved "b" in one part of the key, so holding
  // both still leaves "b" lost.
  Record other_path = cookie("b", "example.test");
  other_path["path"] = "/docs";
  Record partitioned = cookie("b", "example.test");
  partitioned["partitionKey"] = Record{{"topLevelSite", "https://top.test"}, {"hasCrossSiteAncestor", false}};
  struct Case {
    const char* name;
    Record held;
    // Compared as a whole vector, so the order counts too: lost cookies come in the order of the
    // saved copy.
    std::vector<std::string> lost;  // "name domain"
  };
  const Case cases[] = {
      {"an empty store", Record::array(), {"a example.test", "a .example.test", "b example.test"}},
      {"a store holding one of them with another value", Record::array({newer}),
       {"a .example.test", "b example.test"}},
      {"another path or partition is another cookie", Record::array({other_path, partitioned}),
       {"a example.test", "a .example.test", "b example.test"}},
      {"a store holding all of them", Record::array({newer, cookie("a", ".example.test"), cookie("b", "example.test")}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Record lost = saved_cookies::missing(saved, answer(c.held));
    std::vector<std::string> names;
    for (const Record& p : lost) names.push_back(p["name"].get<std::string>() + " " + p["domain"].get<std::string>());
    EXPECT_EQ(names, c.lost);
  }
  EXPECT_EQ(saved_cookies::missing(Record("junk"), answer(Record::array())), Record::array());
}

TEST(SavedCookies, TheFileIsTheUsersAloneAndReadsBackWhatWasWritten) {
  const std::string dir = orv::fs::make_temp_dir("orvane-saved-cookies");
  const std::string path = orv::fs::join(dir, "saved.json");
  EXPECT_EQ(saved_cookies::read(path), Record::array()) << "no file, no cookies";
  const Record params = saved_cookies::persistent(answer(Record::array({cookie("a", "example.test")})));
  ASSERT_EQ(saved_cookies::write(path, params), orv::Error::Ok);
  EXPECT_EQ(saved_cookies::read(path), params);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask strips the file type bits from the mode, leaving the permissions: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Text that does not parse, an object where a list belongs, and a list whose entries are a
  // number, a cookie without a name and one with an empty name.
  for (const char* text : {"not json", "{\"name\": \"a\"}", "[3, {\"value\": \"x\"}, {\"name\": \"\"}]"}) {
    ASSERT_EQ(orv::fs::write_file(path, text), orv::Error::Ok);
    EXPECT_EQ(saved_cookies::read(path), Record::array()) << text;
  }
  // The folder "missing" was never made: the write reports the failure and does not create the
  // parent.
  EXPECT_EQ(saved_cookies::write(orv::fs::join(dir, "missing/saved.json"), params), orv::Error::FileCantOpen);
  (void)orv::fs::remove_all(dir);
}

}  // namespace
