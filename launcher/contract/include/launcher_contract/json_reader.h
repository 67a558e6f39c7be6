// Reads a JSON document into plain records by fixed reading rules: a byte-order mark or a
// NUL byte makes it invalid; a key selects the member whose key equals it, or else equals
// it under simple case folding; unknown keys are skipped with their values; an absent key
// or a null leaves a member as it is (an array is emptied); a value of the wrong type or
// an integer outside its member's width (or written with a fraction or exponent) makes
// the document invalid; a repeated key is read again into the same member.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_platform/error.h"

namespace updater::json {

enum class kind { text, int32, int64, flag, object, objectArray, textArray };

struct field;
// Binds the fields of a nested record (or of a fresh array element) to that record.
using fieldBinder = std::vector<field> (*)(void* record);

struct field {
  std::string_view key;
  kind type = kind::text;
  // std::string*, std::int32_t*, std::int64_t*, bool*, a record, an array of records, or
  // a std::vector<std::string>* (textArray: a null element reads as empty text)
  void* target = nullptr;
  fieldBinder nested = nullptr;
  // Arrays only: empty the array, and append a fresh element returning its address.
  void (*clear)(void* array) = nullptr;
  void* (*append)(void* array) = nullptr;
  // When given: set when the member's value is null, cleared when a value is read into it.
  bool* isNull = nullptr;
};

namespace detail {
template <class T>
field arrayField(std::string_view key, kind type, std::vector<T>& array) {
  field f{key, type, &array};
  f.clear = [](void* a) { static_cast<std::vector<T>*>(a)->clear(); };
  f.append = [](void* a) -> void* { return &static_cast<std::vector<T>*>(a)->emplace_back(); };
  return f;
}
}  // namespace detail

// The members that are arrays are made by these, which bind the array's clear and append.
template <class T>
field objectArrayField(std::string_view key, std::vector<T>& array, fieldBinder elementFields) {
  field f = detail::arrayField(key, kind::objectArray, array);
  f.nested = elementFields;
  return f;
}

inline field textArrayField(std::string_view key, std::vector<std::string>& array) {
  return detail::arrayField(key, kind::textArray, array);
}

// Reads `document` into the records that `rootFields` are bound to. The top-level value
// must be an object or null.
error readDocument(std::string_view document, const std::vector<field>& rootFields);

}  // namespace updater::json
