// The JSON reading rules for what the manifest does not have: arrays of strings, and
// members that mark whether the document gave them a value or null.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "launcher_contract/json_reader.h"

namespace updater {
namespace {

// A record whose members start out holding values of their own and marked as null, so
// that an absent key is told from a value read into the member.
struct markedRecord {
  std::string Text = "before";
  std::int32_t Number = -5;
  bool Flag = true;
  std::vector<std::string> Lines = {"before"};
  bool TextNull = true;
  bool NumberNull = true;
  bool FlagNull = true;
  bool LinesNull = true;
};

std::vector<json::field> markedFields(markedRecord& r) {
  std::vector<json::field> fields = {
      {"text", json::kind::text, &r.Text},
      {"number", json::kind::int32, &r.Number},
      {"flag", json::kind::flag, &r.Flag},
      json::textArrayField("lines", r.Lines),
  };
  fields[0].isNull = &r.TextNull;
  fields[1].isNull = &r.NumberNull;
  fields[2].isNull = &r.FlagNull;
  fields[3].isNull = &r.LinesNull;
  return fields;
}

TEST(JsonReading, MembersMarkNullAndValuesAndAbsenceLeavesBoth) {
  struct row {
    const char* document;
    bool textNull, numberNull, flagNull, linesNull;
    std::string text;
    std::int32_t number;
    bool flag;
    std::vector<std::string> lines;
  };
  const std::vector<row> rows = {
      {"{}", true, true, true, true, "before", -5, true, {"before"}},
      {"null", true, true, true, true, "before", -5, true, {"before"}},
      {R"({"text":null,"number":null,"flag":null,"lines":null})", true, true, true, true, "before", -5, true, {}},
      {R"({"text":"","number":0,"flag":false,"lines":[]})", false, false, false, false, "", 0, false, {}},
      {R"({"lines":["a","","c\n",null],"TEXT":"x"})", false, true, true, false, "x", -5, true, {"a", "", "c\n", ""}},
      // The last mention counts; a repeated array replaces the earlier one.
      {R"({"number":3,"number":null,"text":null,"text":"y","lines":["a"],"lines":["b"]})",
       false,
       true,
       true,
       false,
       "y",
       3,
       true,
       {"b"}},
  };
  for (const auto& r : rows) {
    markedRecord record;
    const error e = json::readDocument(r.document, markedFields(record));
    ASSERT_FALSE(e) << r.document << ": " << e.message;
    EXPECT_EQ(record.TextNull, r.textNull) << r.document;
    EXPECT_EQ(record.NumberNull, r.numberNull) << r.document;
    EXPECT_EQ(record.FlagNull, r.flagNull) << r.document;
    EXPECT_EQ(record.LinesNull, r.linesNull) << r.document;
    EXPECT_EQ(record.Text, r.text) << r.document;
    EXPECT_EQ(record.Number, r.number) << r.document;
    EXPECT_EQ(record.Flag, r.flag) << r.document;
    EXPECT_EQ(record.Lines, r.lines) << r.document;
  }
}

TEST(JsonReading, AnArrayOfStringsHoldsStringsOnly) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {R"({"lines":["a",1]})", "cannot read a number as an element of \"lines\""},
      {R"({"lines":[true]})", "cannot read a boolean as an element of \"lines\""},
      {R"({"lines":[{}]})", "cannot read an object as an element of \"lines\""},
      {R"({"lines":[["a"]]})", "unexpected array inside the array of \"lines\""},
      {R"({"lines":"a"})", "cannot read a string into \"lines\" (array of strings)"},
      {R"({"lines":{}})", "cannot read an object into \"lines\" (array of strings)"},
  };
  for (const auto& [document, message] : rows) {
    markedRecord record;
    const error e = json::readDocument(document, markedFields(record));
    EXPECT_EQ(e.message, message) << document;
  }
}

}  // namespace
}  // namespace updater
