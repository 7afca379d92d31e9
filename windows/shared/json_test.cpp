#include "shared/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace olvo::json {
namespace {

std::int32_t error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.code();
  }
  return 0;
}

std::wstring nested(std::size_t depth) {
  return L"{\"a\":" + std::wstring(depth - 1, L'[') + std::wstring(depth - 1, L']') + L"}";
}

TEST(Json, TryParseTakesOnlyOneObject) {
  struct Case {
    const char* what;
    std::wstring text;
    bool parses;
  };
  const Case cases[] = {
      {"empty object", L"{}", true},
      {"blanks around", L" \t\r\n{ \"a\" : 1 }\n", true},
      {"empty text", L"", false},
      {"array at the top", L"[1]", false},
      {"number at the top", L"7", false},
      {"string at the top", L"\"x\"", false},
      {"null at the top", L"null", false},
      {"unterminated", L"{\"a\":1", false},
      {"trailing text", L"{}x", false},
      {"two objects", L"{}{}", false},
      {"trailing comma", L"{\"a\":1,}", false},
      {"single quotes", L"{'a':1}", false},
      {"raw control character in a string", L"{\"a\":\"\x01\"}", false},
      {"number beyond a double", L"{\"a\":1e400}", false},
      {"nested as deep as allowed", nested(kMaxDepth), true},
      {"nested one level deeper", nested(kMaxDepth + 1), false},
      {"brackets inside strings do not nest", L"{\"a\":\"" + std::wstring(1000, L'[') + L"\"}", true},
  };
  for (const auto& c : cases) {
    JsonObject result;
    result.SetNamedValue(L"kept", JsonValue::CreateBooleanValue(true));
    EXPECT_EQ(JsonObject::TryParse(c.text, result), c.parses) << c.what;
    if (!c.parses) {
      EXPECT_TRUE(result.HasKey(L"kept")) << c.what << ": a failed parse leaves the result alone";
      EXPECT_EQ(error_of([&] { JsonObject::Parse(c.text); }), kInvalidJsonString) << c.what;
    }
  }
}

TEST(Json, DeepNestingFromOutsideIsRefusedWithoutExhaustingTheStack) {
  const std::wstring text = L"{\"a\":" + std::wstring(200000, L'[') + std::wstring(200000, L']') + L"}";
  JsonObject result;
  EXPECT_FALSE(JsonObject::TryParse(text, result));
}

TEST(Json, NamedReadsThrowTheSystemsCodes) {
  const auto object = JsonObject::Parse(LR"({"s":"x","n":2.5,"b":true,"o":{"k":1},"a":[1],"z":null})");
  EXPECT_EQ(object.GetNamedString(L"s"), L"x");
  EXPECT_EQ(object.GetNamedNumber(L"n"), 2.5);
  EXPECT_TRUE(object.GetNamedBoolean(L"b"));
  EXPECT_EQ(object.GetNamedObject(L"o").GetNamedNumber(L"k"), 1.0);
  EXPECT_EQ(object.GetNamedArray(L"a").Size(), 1u);
  EXPECT_EQ(object.GetNamedValue(L"z").ValueType(), JsonValueType::Null);

  struct Case {
    const char* what;
    std::function<void()> call;
    std::int32_t code;
  };
  const Case cases[] = {
      {"missing string", [&] { object.GetNamedString(L"missing"); }, kJsonValueNotFound},
      {"missing number", [&] { object.GetNamedNumber(L"missing"); }, kJsonValueNotFound},
      {"missing value", [&] { object.GetNamedValue(L"missing"); }, kJsonValueNotFound},
      {"names are case-sensitive", [&] { object.GetNamedString(L"S"); }, kJsonValueNotFound},
      {"number read as string", [&] { object.GetNamedString(L"n"); }, kIllegalMethodCall},
      {"string read as number", [&] { object.GetNamedNumber(L"s"); }, kIllegalMethodCall},
      {"null read as boolean", [&] { object.GetNamedBoolean(L"z"); }, kIllegalMethodCall},
      {"array read as object", [&] { object.GetNamedObject(L"a"); }, kIllegalMethodCall},
      {"wrong type despite a default", [&] { object.GetNamedString(L"n", L"d"); }, kIllegalMethodCall},
      {"null despite a default", [&] { object.GetNamedNumber(L"z", 1.0); }, kIllegalMethodCall},
      {"value read as another type", [&] { object.GetNamedValue(L"s").GetNumber(); }, kIllegalMethodCall},
      {"index past the end", [&] { object.GetNamedArray(L"a").GetAt(1); }, kBounds},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.call), c.code) << c.what;

  EXPECT_EQ(object.GetNamedString(L"missing", L"d"), L"d");
  EXPECT_EQ(object.GetNamedNumber(L"missing", 4.0), 4.0);
  EXPECT_FALSE(object.GetNamedBoolean(L"missing", false));
  EXPECT_EQ(object.GetNamedValue(L"missing", JsonValue::CreateNumberValue(3)).GetNumber(), 3.0);
  EXPECT_EQ(object.GetNamedObject(L"missing", JsonObject()).Size(), 0u);
}

TEST(Json, NumbersAreWrittenWithoutNeedlessFractions) {
  struct Case {
    double value;
    const wchar_t* text;
  };
  const Case cases[] = {
      {7, L"7"},
      {-3, L"-3"},
      {0.5, L"0.5"},
      {29.97, L"29.97"},
      {2147483647, L"2147483647"},
      {9007199254740992.0, L"9007199254740992"},
      {std::numeric_limits<double>::quiet_NaN(), L"null"},
      {std::numeric_limits<double>::infinity(), L"null"},
  };
  for (const auto& c : cases) {
    JsonObject object;
    object.SetNamedValue(L"n", JsonValue::CreateNumberValue(c.value));
    EXPECT_EQ(object.Stringify(), std::wstring(L"{\"n\":") + c.text + L"}") << c.text;
  }
  // Parsed numbers are doubles too, and take the same written form.
  const auto parsed = JsonObject::Parse(LR"({"a":3.0,"b":1E2,"c":-0.25,"d":18446744073709551615})");
  EXPECT_EQ(parsed.GetNamedNumber(L"d"), 18446744073709551615.0);
  EXPECT_EQ(parsed.Stringify(), LR"({"a":3,"b":100,"c":-0.25,"d":1.8446744073709552e+19})");
}

TEST(Json, TextsAreUtf16AndWrittenCompactly) {
  // e with acute, a letter outside the basic plane (a surrogate pair), a quote, a backslash, control
  // characters.
  const std::wstring text = std::wstring(L"\u00e9") + wchar_t(0xD83D) + wchar_t(0xDE00) + L"\"\\\n\x01/";
  JsonObject object;
  object.SetNamedValue(L"t", JsonValue::CreateStringValue(text));
  object.SetNamedValue(L"\u00fc", JsonValue::CreateBooleanValue(false));
  const std::wstring written = object.Stringify();
  EXPECT_EQ(written, std::wstring(L"{\"t\":\"\u00e9") + wchar_t(0xD83D) + wchar_t(0xDE00) +
                         L"\\\"\\\\\\n\\u0001/\",\"\u00fc\":false}");
  const auto back = JsonObject::Parse(written);
  EXPECT_EQ(back.GetNamedString(L"t"), text);
  EXPECT_FALSE(back.GetNamedBoolean(L"\u00fc"));
  // Escapes in a parsed text, a surrogate pair among them.
  EXPECT_EQ(JsonObject::Parse(LR"({"e":"\u00e9\ud83d\ude00\t"})").GetNamedString(L"e"),
            std::wstring(L"\u00e9") + wchar_t(0xD83D) + wchar_t(0xDE00) + L"\t");
  // A lone surrogate is no character: it is kept as the replacement character.
  JsonObject lone;
  lone.SetNamedValue(L"l", JsonValue::CreateStringValue(std::wstring(1, wchar_t(0xD800))));
  EXPECT_EQ(lone.GetNamedString(L"l"), L"\uFFFD");
}

TEST(Json, MembersKeepTheirOrderAndASetReplacesInPlace) {
  JsonObject object;
  object.SetNamedValue(L"status", JsonValue::CreateStringValue(L"starting"));
  object.SetNamedValue(L"video", JsonValue::CreateNullValue());
  object.SetNamedValue(L"camera", JsonValue::CreateBooleanValue(false));
  object.SetNamedValue(L"status", JsonValue::CreateStringValue(L"ready"));
  EXPECT_EQ(object.Size(), 3u);
  EXPECT_EQ(object.Keys(), (std::vector<std::wstring>{L"status", L"video", L"camera"}));
  EXPECT_EQ(object.Stringify(), LR"({"status":"ready","video":null,"camera":false})");
  EXPECT_EQ(JsonObject::Parse(LR"({"z":1,"a":2})").Keys(), (std::vector<std::wstring>{L"z", L"a"}));
}

TEST(Json, ObjectsAndArraysNestAsValues) {
  JsonArray lines;
  lines.Append(JsonValue::CreateStringValue(L"one"));
  lines.Append(JsonValue::CreateStringValue(L"two"));
  JsonObject data;
  data.SetNamedValue(L"log", lines);
  JsonObject event;
  event.SetNamedValue(L"event", JsonValue::CreateStringValue(L"state"));
  event.SetNamedValue(L"data", data);
  EXPECT_EQ(event.Stringify(), LR"({"event":"state","data":{"log":["one","two"]}})");
  EXPECT_EQ(JsonValue(event).ValueType(), JsonValueType::Object);
  EXPECT_EQ(event.GetNamedObject(L"data").GetNamedArray(L"log").GetAt(1).GetString(), L"two");
  EXPECT_EQ(JsonValue(lines).Stringify(), LR"(["one","two"])");

  // Copies: changing what was read out leaves the object it came from alone.
  JsonObject inner = event.GetNamedObject(L"data");
  inner.SetNamedValue(L"extra", JsonValue::CreateNumberValue(1));
  EXPECT_FALSE(event.GetNamedObject(L"data").HasKey(L"extra"));
  JsonObject copy = event;
  copy.SetNamedValue(L"event", JsonValue::CreateStringValue(L"other"));
  EXPECT_EQ(event.GetNamedString(L"event"), L"state");
}

}  // namespace
}  // namespace olvo::json
