#include "shared/json.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "shared/text.h"

namespace olvo::json {

namespace detail {
struct Node {
  nlohmann::ordered_json json;
};

Box::Box() : node_(std::make_unique<Node>()) {}
Box::Box(std::unique_ptr<Node> node) : node_(std::move(node)) {}
Box::Box(const Box& other) : node_(std::make_unique<Node>(*other.node_)) {}
Box::Box(Box&&) noexcept = default;
Box& Box::operator=(const Box& other) {
  if (this != &other) node_ = std::make_unique<Node>(*other.node_);
  return *this;
}
Box& Box::operator=(Box&&) noexcept = default;
Box::~Box() = default;
}  // namespace detail

namespace {

using Json = nlohmann::ordered_json;

// Every number is a double, as in the system's classes; integral ones within the exact range of a double are
// kept as integers so that they are written without a fraction.
Json number_node(double value) {
  constexpr double kExactLimit = 9007199254740992.0;  // 2^53
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= kExactLimit) {
    return Json(static_cast<std::int64_t>(value));
  }
  return Json(value);
}

detail::Box box_of(Json json) {
  auto node = std::make_unique<detail::Node>();
  node->json = std::move(json);
  return detail::Box(std::move(node));
}

std::string utf8_name(std::wstring_view name) {
  return to_utf8(name);
}

// The deepest nesting of arrays and objects in a UTF-8 JSON text, brackets inside strings not counted. The
// text need not be valid: this only bounds what the parser is given.
bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Parsed numbers take the same form as made ones; a number that is no finite double refuses the text.
bool normalise_numbers(Json& json) {
  if (json.is_number()) {
    const double value = json.get<double>();
    if (!std::isfinite(value)) return false;
    json = number_node(value);
    return true;
  }
  if (json.is_object() || json.is_array()) {
    for (auto& child : json) {
      if (!normalise_numbers(child)) return false;
    }
  }
  return true;
}

std::wstring stringify(const Json& json) {
  // Strings come from UTF-16 through the replacing conversion, so they are valid UTF-8; replace rather than
  // throw all the same.
  return to_utf16(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

const Json* find_member(const Json& object, std::wstring_view name) {
  const auto it = object.find(utf8_name(name));
  return it == object.end() ? nullptr : &*it;
}

const Json& member_or_throw(const Json& object, std::wstring_view name) {
  const Json* found = find_member(object, name);
  if (found == nullptr) throw Error(kJsonValueNotFound);
  return *found;
}

void require(bool ok) {
  if (!ok) throw Error(kIllegalMethodCall);
}

}  // namespace

Error::Error(std::int32_t hresult)
    : std::runtime_error([hresult] {
        char text[40];
        std::snprintf(text, sizeof text, "JSON error 0x%08X", static_cast<std::uint32_t>(hresult));
        return std::string(text);
      }()),
      hresult_(hresult) {}

// ---- JsonValue

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonObject& object) : box_(object.box_) {}
JsonValue::JsonValue(const JsonArray& array) : box_(array.box_) {}

JsonValue JsonValue::CreateNullValue() {
  return JsonValue();
}

JsonValue JsonValue::CreateBooleanValue(bool value) {
  JsonValue v;
  v.box_->json = value;
  return v;
}

JsonValue JsonValue::CreateNumberValue(double value) {
  JsonValue v;
  v.box_->json = number_node(value);
  return v;
}

JsonValue JsonValue::CreateStringValue(std::wstring_view value) {
  JsonValue v;
  v.box_->json = to_utf8(value);
  return v;
}

JsonValueType JsonValue::ValueType() const {
  const Json& j = box_->json;
  if (j.is_boolean()) return JsonValueType::Boolean;
  if (j.is_number()) return JsonValueType::Number;
  if (j.is_string()) return JsonValueType::String;
  if (j.is_array()) return JsonValueType::Array;
  if (j.is_object()) return JsonValueType::Object;
  return JsonValueType::Null;
}

bool JsonValue::GetBoolean() const {
  require(box_->json.is_boolean());
  return box_->json.get<bool>();
}

double JsonValue::GetNumber() const {
  require(box_->json.is_number());
  return box_->json.get<double>();
}

std::wstring JsonValue::GetString() const {
  require(box_->json.is_string());
  return to_utf16(box_->json.get_ref<const std::string&>());
}

JsonObject JsonValue::GetObject() const {
  require(box_->json.is_object());
  return JsonObject(box_);
}

JsonArray JsonValue::GetArray() const {
  require(box_->json.is_array());
  return JsonArray(box_);
}

std::wstring JsonValue::Stringify() const {
  return stringify(box_->json);
}

// ---- JsonObject

JsonObject::JsonObject() : box_(box_of(Json::object())) {}
JsonObject::JsonObject(detail::Box box) : box_(std::move(box)) {}

JsonObject JsonObject::Parse(std::wstring_view text) {
  JsonObject result;
  if (!TryParse(text, result)) throw Error(kInvalidJsonString);
  return result;
}

bool JsonObject::TryParse(std::wstring_view text, JsonObject& result) {
  const std::string utf8 = to_utf8(text);
  if (!nesting_within(utf8, kMaxDepth)) return false;
  Json parsed = Json::parse(utf8, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object() || !normalise_numbers(parsed)) return false;
  result.box_->json = std::move(parsed);
  return true;
}

std::uint32_t JsonObject::Size() const {
  return static_cast<std::uint32_t>(box_->json.size());
}

bool JsonObject::HasKey(std::wstring_view name) const {
  return find_member(box_->json, name) != nullptr;
}

std::vector<std::wstring> JsonObject::Keys() const {
  std::vector<std::wstring> keys;
  keys.reserve(box_->json.size());
  for (const auto& item : box_->json.items()) keys.push_back(to_utf16(item.key()));
  return keys;
}

void JsonObject::SetNamedValue(std::wstring_view name, const JsonValue& value) {
  box_->json[utf8_name(name)] = value.box_->json;
}

JsonValue JsonObject::GetNamedValue(std::wstring_view name) const {
  JsonValue v;
  v.box_->json = member_or_throw(box_->json, name);
  return v;
}

JsonValue JsonObject::GetNamedValue(std::wstring_view name, const JsonValue& default_value) const {
  const Json* found = find_member(box_->json, name);
  if (found == nullptr) return default_value;
  JsonValue v;
  v.box_->json = *found;
  return v;
}

std::wstring JsonObject::GetNamedString(std::wstring_view name) const {
  const Json& j = member_or_throw(box_->json, name);
  require(j.is_string());
  return to_utf16(j.get_ref<const std::string&>());
}

std::wstring JsonObject::GetNamedString(std::wstring_view name, std::wstring_view default_value) const {
  if (!HasKey(name)) return std::wstring(default_value);
  return GetNamedString(name);
}

double JsonObject::GetNamedNumber(std::wstring_view name) const {
  const Json& j = member_or_throw(box_->json, name);
  require(j.is_number());
  return j.get<double>();
}

double JsonObject::GetNamedNumber(std::wstring_view name, double default_value) const {
  if (!HasKey(name)) return default_value;
  return GetNamedNumber(name);
}

bool JsonObject::GetNamedBoolean(std::wstring_view name) const {
  const Json& j = member_or_throw(box_->json, name);
  require(j.is_boolean());
  return j.get<bool>();
}

bool JsonObject::GetNamedBoolean(std::wstring_view name, bool default_value) const {
  if (!HasKey(name)) return default_value;
  return GetNamedBoolean(name);
}

JsonObject JsonObject::GetNamedObject(std::wstring_view name) const {
  const Json& j = member_or_throw(box_->json, name);
  require(j.is_object());
  return JsonObject(box_of(j));
}

JsonObject JsonObject::GetNamedObject(std::wstring_view name, const JsonObject& default_value) const {
  if (!HasKey(name)) return default_value;
  return GetNamedObject(name);
}

JsonArray JsonObject::GetNamedArray(std::wstring_view name) const {
  const Json& j = member_or_throw(box_->json, name);
  require(j.is_array());
  return JsonArray(box_of(j));
}

std::wstring JsonObject::Stringify() const {
  return stringify(box_->json);
}

// ---- JsonArray

JsonArray::JsonArray() : box_(box_of(Json::array())) {}
JsonArray::JsonArray(detail::Box box) : box_(std::move(box)) {}

std::uint32_t JsonArray::Size() const {
  return static_cast<std::uint32_t>(box_->json.size());
}

void JsonArray::Append(const JsonValue& value) {
  box_->json.push_back(value.box_->json);
}

JsonValue JsonArray::GetAt(std::uint32_t index) const {
  if (index >= box_->json.size()) throw Error(kBounds);
  JsonValue v;
  v.box_->json = box_->json[index];
  return v;
}

std::wstring JsonArray::Stringify() const {
  return stringify(box_->json);
}

}  // namespace olvo::json
