/*
 * Implements jq::Value's object and string helpers and the conversions between base JSON, libjq
 * values and text. Every jv_* call consumes its arguments, so reads go through value.copy() or
 * jv_copy, and each result is wrapped in a Value at once so it is freed on any return. FromJson
 * builds values recursively, CheckFinite walks them recursively, DumpSorted runs that check before
 * libjq prints, and Render gives the message form.
 */
#include "tessard/worker/jq/value.h"

#include <cmath>

namespace tessard::worker::jq {
namespace {

// The length is passed explicitly, so a text holding NUL bytes is kept whole.
jv key(std::string_view k) { return jv_string_sized(k.data(), static_cast<int>(k.size())); }

// Takes ownership of a string jv. The bytes are copied out before jv_free because jv_string_value
// points into the jv's own storage; the length call gets a copy because it consumes its argument.
std::string textOf(jv dumped) {
  std::string out(jv_string_value(dumped),
                  static_cast<size_t>(jv_string_length_bytes(jv_copy(dumped))));
  jv_free(dumped);
  return out;
}

}  // namespace

bool Value::has(std::string_view k) const {
  // jv_object_has consumes both the object and the key, hence the copy of v_.
  return isObject() && jv_object_has(jv_copy(v_), key(k));
}

Value Value::get(std::string_view k) const {
  if (!isObject()) return Value(jv_invalid());
  return Value(jv_object_get(jv_copy(v_), key(k)));
}

void Value::set(std::string_view k, Value value) {
  if (!isObject()) return;
  // jv_object_set consumes v_ and returns the new object, which replaces it with no extra free;
  // release hands the member's reference over.
  v_ = jv_object_set(v_, key(k), value.release());
}

// The view points into v_'s storage, so it stays valid only while this Value holds that string; a
// non-string gives an empty view.
std::string_view Value::text() const {
  if (kind() != JV_KIND_STRING) return {};
  return {jv_string_value(v_), static_cast<size_t>(jv_string_length_bytes(jv_copy(v_)))};
}

Value String(std::string_view text) { return Value(key(text)); }

Value FromJson(const base::json::Value& json) {
  using T = base::json::Value::value_t;
  switch (json.type()) {
    case T::null:
      return Value(jv_null());
    case T::boolean:
      return Value(jv_bool(json.get<bool>()));
    case T::number_integer:
    case T::number_unsigned:
    case T::number_float:
      // Integers become doubles, so an integer above 2^53 rounds to the nearest double.
      return Value(jv_number(json.get<double>()));
    case T::string: {
      const auto& s = json.get_ref<const std::string&>();
      return String(s);
    }
    case T::array: {
      // jv_array_sized only reserves room; items are appended in order, each released so that the
      // array takes over its reference.
      jv out = jv_array_sized(static_cast<int>(json.size()));
      for (const auto& item : json) out = jv_array_append(out, FromJson(item).release());
      return Value(out);
    }
    case T::object: {
      jv out = jv_object();
      for (const auto& [k, item] : json.items())
        out = jv_object_set(out, key(k), FromJson(item).release());
      return Value(out);
    }
    // binary and discarded have no jq counterpart and fall through to the null at the end.
    case T::binary:
    case T::discarded:
      break;
  }
  return Value(jv_null());
}

base::Status CheckFinite(const Value& value) {
  switch (value.kind()) {
    case JV_KIND_NUMBER: {
      const double d = value.number();
      // NaN is tested before infinity, and the first non-finite number in array or object order
      // decides the message.
      if (std::isnan(d)) return base::Fail(base::Error("json: unsupported value: NaN"));
      if (std::isinf(d)) {
        return base::Fail(
            base::Error(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
      }
      return base::Ok();
    }
    case JV_KIND_ARRAY: {
      const int n = jv_array_length(value.copy());
      for (int i = 0; i < n; ++i) {
        if (auto s = CheckFinite(Value(jv_array_get(value.copy(), i))); !s) return s;
      }
      return base::Ok();
    }
    case JV_KIND_OBJECT: {
      // The iteration calls leave `object` owned here, so it is freed on the early return as well
      // as at the end.
      jv object = value.copy();
      for (int it = jv_object_iter(object); jv_object_iter_valid(object, it);
           it = jv_object_iter_next(object, it)) {
        if (auto s = CheckFinite(Value(jv_object_iter_value(object, it))); !s) {
          jv_free(object);
          return s;
        }
      }
      jv_free(object);
      return base::Ok();
    }
    default:
      return base::Ok();
  }
}

// Keys come out ascending, e.g. {"b":1,"a":[2]} dumps as {"a":[2],"b":1}; a NaN anywhere inside
// returns the check's error and nothing is printed.
base::Result<std::string> DumpSorted(const Value& value) {
  if (auto finite = CheckFinite(value); !finite) return base::Fail(finite.error());
  return textOf(jv_dump_string(value.copy(), JV_PRINT_SORTED));
}

// Lists recurse, so a nested list prints as "[[1 x]]"; an object falls to the compact dump, e.g.
// {"a":1}; an invalid value shows "<invalid>".
std::string Render(const Value& value) {
  switch (value.kind()) {
    case JV_KIND_STRING:
      return std::string(value.text());
    case JV_KIND_ARRAY: {
      std::string out = "[";
      const int n = jv_array_length(value.copy());
      for (int i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        out += Render(Value(jv_array_get(value.copy(), i)));
      }
      return out + "]";
    }
    case JV_KIND_INVALID:
      return "<invalid>";
    default:
      return textOf(jv_dump_string(value.copy(), 0));
  }
}

}  // namespace tessard::worker::jq
