// The PostgreSQL engine's handling of texts, without a server: which
// locations name a server, what of them may be shown, the SQL translation,
// texts made valid for the server, and parameters as the spool keeps them.
#include <gtest/gtest.h>

#include <string>

#include "KEF/Database/internal/PgLocation.h"
#include "KEF/Database/internal/PgParameters.h"
#include "KEF/Database/internal/PgSqlText.h"
#include "KEF/Database/internal/Utf8Text.h"

using tvan::dbinternal::InsertShape;
using tvan::dbinternal::PgLocation;
using tvan::dbinternal::PgParameters;

TEST(PgEngineText, LocationsNamingAServerAndWhatOfThemIsShown) {
  for (const char* server :
       {"postgresql://kef@db1/requests", "postgres://db1", "  host=/run/postgresql dbname=kef",
        "dbname = kef", "service=kef", "user=kef host=db1"}) {
    EXPECT_TRUE(PgLocation::matches(server)) << server;
  }
  for (const char* file : {"/var/lib/kef/requests.db", "requests.db", "./host=x.db", "", "Host=x",
                           "hostname=x", "postgresql:/x", "/tmp/dbname=kef"}) {
    EXPECT_FALSE(PgLocation::matches(file)) << file;
  }
  const std::pair<const char*, const char*> shown[] = {
      {"host=db1 password=secret dbname=kef", "host=db1 password=*** dbname=kef"},
      {"password = 'it\\'s secret' user=kef", "password = *** user=kef"},
      {"postgresql://kef:secret@db1:5432/requests?sslmode=require&password=other",
       "postgresql://kef:***@db1:5432/requests?sslmode=require&password=***"},
      {"postgres://kef@db1/requests", "postgres://kef@db1/requests"},
      {"host=db1", "host=db1"},
  };
  for (const auto& [location, redacted] : shown) {
    EXPECT_EQ(PgLocation(location).redacted(), redacted) << location;
  }
}

TEST(PgEngineText, ParametersAreNumberedOutsideQuotesAndCommentsAndInsertsRead) {
  int count = 0;
  EXPECT_EQ(tvan::dbinternal::numberParameters(
                "SELECT '?', \"a?\" FROM t -- why?\n WHERE a = ? /* ? */ AND b = ?", count),
            "SELECT '?', \"a?\" FROM t -- why?\n WHERE a = $1 /* ? */ AND b = $2");
  EXPECT_EQ(count, 2);

  InsertShape shape;
  ASSERT_TRUE(tvan::dbinternal::parseInsert(
      "INSERT INTO requests (uid, status, changed_at) VALUES (?, ?, ?)"
      " ON CONFLICT (uid) DO UPDATE SET status = excluded.status",
      shape));
  EXPECT_EQ(shape.table, "requests");
  EXPECT_EQ(shape.columns, (std::vector<std::string>{"uid", "status", "changed_at"}));
  EXPECT_EQ(shape.rest, "ON CONFLICT (uid) DO UPDATE SET status = excluded.status");
  for (const char* other : {"INSERT INTO t (a, b) VALUES (?, 1)", "INSERT INTO t (a) VALUES (?, ?)",
                            "INSERT INTO t SELECT * FROM u", "DELETE FROM messages WHERE id < ?",
                            "INSERT INTO t (a, b) VALUES (?)"}) {
    EXPECT_FALSE(tvan::dbinternal::parseInsert(other, shape)) << other;
  }
}

TEST(PgEngineText, TextsBecomeValidUtf8WithoutNul) {
  using tvan::dbinternal::validUtf8;
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(validUtf8("plain <xml/>"), "plain <xml/>");
  EXPECT_EQ(validUtf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(validUtf8(std::string("a\0b", 3)), "a" + replacement + "b");
  EXPECT_EQ(validUtf8("\xE9t\xE9"), replacement + "t" + replacement);  // Latin-1
  EXPECT_EQ(validUtf8("\xC0\xAF"), replacement + replacement);        // overlong '/'
  EXPECT_EQ(validUtf8("\xED\xA0\x80"), replacement + replacement + replacement);  // surrogate
  EXPECT_EQ(validUtf8("\xF4\x90\x80\x80"),  // past U+10FFFF
            replacement + replacement + replacement + replacement);
  EXPECT_EQ(validUtf8("ab\xE2\x82"), "ab" + replacement + replacement);  // cut short
}

TEST(PgEngineText, ParametersSurviveTheSpoolsEncoding) {
  PgParameters parameters(4);
  const std::string bytes("\0\x01\xFF record", 10);
  parameters.setText(1, "text \xC3\xA9");
  parameters.setBytes(2, bytes);
  parameters.setInt64(3, -42);
  // The fourth stays NULL.
  PgParameters back;
  ASSERT_TRUE(PgParameters::decode(parameters.encode(), back));
  ASSERT_EQ(back.count(), 4);
  EXPECT_EQ(std::string(back.values()[0]), "text \xC3\xA9");
  EXPECT_EQ(back.formats()[0], 0);
  EXPECT_EQ(std::string(back.values()[1], back.lengths()[1]), bytes);
  EXPECT_EQ(back.formats()[1], 1);
  EXPECT_EQ(std::string(back.values()[2]), "-42");
  EXPECT_EQ(back.values()[3], nullptr);
  const std::string encoded = parameters.encode();
  EXPECT_FALSE(PgParameters::decode(encoded.substr(0, encoded.size() - 1), back));
}
