#pragma once
// JSON objects, arrays and values in the manner of the Windows Runtime's JSON classes, which the toolchain
// lacks: texts are UTF-16 on our side, members are looked up by name, and a failed lookup or a value read as
// the wrong type throws an Error carrying the HRESULT that the system's classes report.
//
// Unlike the system's classes these are values, not shared handles: a copy is a deep copy, and an object read
// out of another one (GetNamedObject, GetObject) is a copy that does not write through to its parent.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// <windows.h> names GDI's GetObjectW so; a file that includes both includes this one after it.
#ifdef GetObject
#undef GetObject
#endif

namespace olvo::json {

// The system's HRESULTs for these failures.
inline constexpr std::int32_t kInvalidJsonString = static_cast<std::int32_t>(0x83750007);  // parse failure
inline constexpr std::int32_t kJsonValueNotFound = static_cast<std::int32_t>(0x83750009);  // no such member
inline constexpr std::int32_t kIllegalMethodCall = static_cast<std::int32_t>(0x8000000E);  // wrong JSON type
inline constexpr std::int32_t kBounds = static_cast<std::int32_t>(0x8000000B);  // index past the end

// Texts nested deeper than this do not parse: copying and writing a value recurse once per level, and a text
// from another program must not be able to exhaust the stack. The system's own texts nest a few levels.
inline constexpr std::size_t kMaxDepth = 256;

class Error : public std::runtime_error {
 public:
  explicit Error(std::int32_t hresult);
  std::int32_t code() const { return hresult_; }

 private:
  std::int32_t hresult_;
};

// The system's numbering of the types.
enum class JsonValueType : std::int32_t {
  Null = 0,
  Boolean = 1,
  Number = 2,
  String = 3,
  Array = 4,
  Object = 5
};

class JsonArray;
class JsonObject;

namespace detail {
struct Node;
// Owns one node and copies it deeply.
class Box {
 public:
  Box();
  explicit Box(std::unique_ptr<Node> node);
  Box(const Box& other);
  Box(Box&&) noexcept;
  Box& operator=(const Box& other);
  Box& operator=(Box&&) noexcept;
  ~Box();
  Node& operator*() const { return *node_; }
  Node* operator->() const { return node_.get(); }

 private:
  std::unique_ptr<Node> node_;
};
}  // namespace detail

class JsonValue {
 public:
  static JsonValue CreateNullValue();
  static JsonValue CreateBooleanValue(bool value);
  // Integral numbers up to 2^53 in magnitude are written as integers (7, not 7.0); other finite numbers in
  // their shortest form that reads back to the same double; a number that is not finite is written as null.
  static JsonValue CreateNumberValue(double value);
  static JsonValue CreateStringValue(std::wstring_view value);

  JsonValue(const JsonObject& object);  // NOLINT: an object is a value, as with the system's classes
  JsonValue(const JsonArray& array);    // NOLINT

  JsonValueType ValueType() const;
  // Each throws kIllegalMethodCall when the value is of another type.
  bool GetBoolean() const;
  double GetNumber() const;
  std::wstring GetString() const;
  JsonObject GetObject() const;
  JsonArray GetArray() const;
  // Compact text: no blanks; non-ASCII characters as they are, control characters escaped.
  std::wstring Stringify() const;

 private:
  friend class JsonObject;
  friend class JsonArray;
  JsonValue();
  detail::Box box_;
};

class JsonObject {
 public:
  JsonObject();  // {}

  // The text must be one JSON object; anything else throws kInvalidJsonString.
  static JsonObject Parse(std::wstring_view text);
  // As Parse, but false (and `result` unchanged) where Parse throws.
  static bool TryParse(std::wstring_view text, JsonObject& result);

  std::uint32_t Size() const;
  bool HasKey(std::wstring_view name) const;
  // The members' names in the object's order (the order in which they were parsed or first set).
  std::vector<std::wstring> Keys() const;

  // Adds the member, or replaces its value in place.
  void SetNamedValue(std::wstring_view name, const JsonValue& value);

  // Without a default: a missing member throws kJsonValueNotFound. With a default: a missing member gives the
  // default. Either way a member of another type throws kIllegalMethodCall (GetNamedValue takes every type).
  JsonValue GetNamedValue(std::wstring_view name) const;
  JsonValue GetNamedValue(std::wstring_view name, const JsonValue& default_value) const;
  std::wstring GetNamedString(std::wstring_view name) const;
  std::wstring GetNamedString(std::wstring_view name, std::wstring_view default_value) const;
  double GetNamedNumber(std::wstring_view name) const;
  double GetNamedNumber(std::wstring_view name, double default_value) const;
  bool GetNamedBoolean(std::wstring_view name) const;
  bool GetNamedBoolean(std::wstring_view name, bool default_value) const;
  JsonObject GetNamedObject(std::wstring_view name) const;
  JsonObject GetNamedObject(std::wstring_view name, const JsonObject& default_value) const;
  JsonArray GetNamedArray(std::wstring_view name) const;

  JsonValueType ValueType() const { return JsonValueType::Object; }
  std::wstring Stringify() const;

 private:
  friend class JsonValue;
  explicit JsonObject(detail::Box box);
  detail::Box box_;
};

class JsonArray {
 public:
  JsonArray();  // []

  std::uint32_t Size() const;
  void Append(const JsonValue& value);
  // An index at or past the end throws kBounds.
  JsonValue GetAt(std::uint32_t index) const;

  JsonValueType ValueType() const { return JsonValueType::Array; }
  std::wstring Stringify() const;

 private:
  friend class JsonValue;
  friend class JsonObject;
  explicit JsonArray(detail::Box box);
  detail::Box box_;
};

}  // namespace olvo::json
