/*
 * Checks the schemas that SchemaSet derives from described structs, comparing them as exact JSON
 * text. The direction decides the form: a written record is stored once in the set and referred to
 * by name, while a read record is returned inline and stores nothing. Field types supply the inner
 * schemas, and a type with its own JsonSchema supplies its own.
 */
#include "json/schema.hpp"

#include <gtest/gtest.h>

namespace schema_test {

struct Inner {
  std::string Role;
  int32_t Count = 0;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (Role, Count))

struct Rec {
  int64_t Id = 0;
  bool Flag = false;
  std::vector<Inner> Items;
  std::optional<std::vector<std::string>> Words;
  std::optional<Inner> Maybe;
  // Holds whatever JSON it is given, so its schema is the empty object, which sets no constraint.
  json::Value Any;
  static std::string_view JsonKey(std::string_view f) { return f == "Flag" ? "forceMatch" : ""; }
};
BOOST_DESCRIBE_STRUCT(Rec, (), (Id, Flag, Items, Words, Maybe, Any))

struct Derived : Rec {
  bool NeedAiAnalysis = false;
};
BOOST_DESCRIBE_STRUCT(Derived, (Rec), (NeedAiAnalysis))

// A type with its own JSON form describes itself.
struct Stamp {
  void ToJson(json::Writer& w) const { w.String("x"); }
  std::string FromJson(const json::Value&) { return {}; }
  // The description echoes the direction asked for, which lets the test see that it reaches a
  // field's own schema function.
  static json::Value JsonSchema(json::Direction d) {
    return json::Object{{"type", "string"}, {"description", d == json::Direction::Read ? "read" : "written"}};
  }
};
struct Stamped {
  Stamp At;
};
BOOST_DESCRIBE_STRUCT(Stamped, (), (At))

TEST(JsonSchema, WrittenRecordsAreNamedAndListEveryKeyTheWriterWrites) {
  json::SchemaSet set("#/s/");
  // The reference is the set's prefix followed by the qualified name, with a dot in place of the
  // "::".
  EXPECT_EQ(json::ToString(set.Of<Derived>(json::Direction::Written)), R"({"$ref":"#/s/schema_test.Derived"})");
  // Asked again, the record is not described twice.
  EXPECT_EQ(json::ToString(set.Of<std::vector<Derived>>(json::Direction::Written)),
            R"({"type":"array","items":{"$ref":"#/s/schema_test.Derived"}})");

  // Derived and Inner are stored, but Rec is not: its fields are folded into Derived. Derived
  // comes first although Inner is met while describing it, so the order is that of first use.
  ASSERT_EQ(set.records().size(), 2u);
  EXPECT_EQ(set.records()[0].first, "schema_test.Derived");
  // An optional stays in the required list because the writer emits null for it; nullable marks
  // that instead. For Maybe the reference is wrapped in allOf, since keywords placed beside a $ref
  // are ignored in OpenAPI 3.0.
  EXPECT_EQ(json::ToString(set.records()[0].second),
            R"({"type":"object","required":["id","forceMatch","items","words","maybe","any","needAiAnalysis"],)"
            R"("properties":{"id":{"type":"integer","format":"int64"},"forceMatch":{"type":"boolean"},)"
            R"("items":{"type":"array","items":{"$ref":"#/s/schema_test.Inner"}},)"
            R"("words":{"type":"array","items":{"type":"string"},"nullable":true},)"
            R"("maybe":{"nullable":true,"allOf":[{"$ref":"#/s/schema_test.Inner"}]},"any":{},)"
            R"("needAiAnalysis":{"type":"boolean"}},"additionalProperties":false})");
  EXPECT_EQ(set.records()[1].first, "schema_test.Inner");
  EXPECT_EQ(json::ToString(set.records()[1].second),
            R"({"type":"object","required":["role","count"],"properties":{"role":{"type":"string"},)"
            R"("count":{"type":"integer","format":"int32"}},"additionalProperties":false})");
}

TEST(JsonSchema, ReadRecordsAreInlineWithEveryKeyOptionalAndNullable) {
  json::SchemaSet set("#/s/");
  // Nothing is required and each property is nullable, matching a reader that accepts missing keys
  // and nulls.
  EXPECT_EQ(json::ToString(set.Of<Inner>(json::Direction::Read)),
            R"({"type":"object","properties":{"role":{"type":"string","nullable":true},)"
            R"("count":{"type":"integer","format":"int32","nullable":true}},"nullable":true})");
  EXPECT_TRUE(set.records().empty());
}

TEST(JsonSchema, TypesWithTheirOwnFormGiveTheirOwnSchemaPerDirection) {
  json::SchemaSet set("#/s/");
  EXPECT_EQ(json::ToString(set.Of<Stamped>(json::Direction::Read)),
            R"({"type":"object","properties":{"at":{"type":"string","description":"read"}},"nullable":true})");
  // The returned reference is not needed; the call is made to store the record. It lands at index
  // 0 because the Read request before it stored none.
  set.Of<Stamped>(json::Direction::Written);
  EXPECT_EQ(json::ToString(set.records()[0].second),
            R"({"type":"object","required":["at"],"properties":{"at":{"type":"string","description":"written"}},)"
            R"("additionalProperties":false})");
}

}  // namespace schema_test
