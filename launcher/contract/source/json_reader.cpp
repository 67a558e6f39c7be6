/*
 * Fills the caller's variables straight from the events of a JSON parser, without building a
 * document tree. readDocument turns away input the parser would treat leniently, then lets
 * recordReader handle the events. There a key selects a field, the next value consumes it, and a
 * stack of frames follows the open objects and arrays. Values under unknown keys are dropped
 * whole. The first failure ends the parse, and targets written before it keep their new values, so
 * a caller should discard them on error.
 */
#include "launcher_contract/json_reader.h"

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "launcher_platform/text.h"

namespace updater::json {
namespace {

using nlohmann::json;

const char* kindName(kind type) {
  switch (type) {
    case kind::text: return "string";
    case kind::int32: return "32-bit integer";
    case kind::int64: return "64-bit integer";
    case kind::flag: return "boolean";
    case kind::object: return "object";
    case kind::objectArray: return "array of objects";
    case kind::textArray: return "array of strings";
  }
  return "value";
}

// An exact match anywhere in the list beats one that differs in case: with fields "a" and "A", the
// key "A" selects the second. "RELEASE" still finds "release" when no exact match exists.
const field* selectField(const std::vector<field>& fields, std::string_view key) {
  for (const auto& f : fields) {
    if (f.key == key) return &f;
  }
  for (const auto& f : fields) {
    if (equalFold(key, f.key)) return &f;
  }
  return nullptr;
}

// One open object or array of the document being read.
struct frame {
  bool isArray = false;
  std::vector<field> fields;     // object: the members it can fill
  std::optional<field> pending;  // object: the member selected by the last key
  field arrayOf{};               // array: the member it fills
};

// Returning false from an event makes the parser stop. The value events test for skipping first,
// then for the top level, then for an array, and take the pending field last, since it is set just
// when none of the others applies.
class recordReader final : public json::json_sax_t {
 public:
  explicit recordReader(const std::vector<field>& root) : root_(root) {}

  std::string failure;

  // A null leaves a scalar's target untouched and merely sets its isNull mark, so a caller that
  // must tell null from a value has to supply that mark. Array members are emptied.
  bool null() override {
    if (skipValue()) return true;
    if (stack_.empty()) return topLevel(true);
    if (stack_.back().isArray) {
      // A null element is an element with every member empty (an empty text).
      arrayField().append(arrayField().target);
      return true;
    }
    const field f = takePending();
    if (f.clear != nullptr) f.clear(f.target);  // an array member
    if (f.isNull != nullptr) *f.isNull = true;
    return true;
  }

  bool boolean(bool value) override {
    return scalar("boolean", [&](const field& f) {
      if (f.type != kind::flag) return false;
      *static_cast<bool*>(f.target) = value;
      return true;
    });
  }

  bool number_integer(number_integer_t value) override { return integer(value, std::to_string(value)); }

  // The parser reports non-negative integers here and negative ones through number_integer. Values
  // above the int64 maximum are caught before the cast, which could not represent them.
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar("number", [&](const field& f) { return outOfRange(f, std::to_string(value)); });
    }
    return integer(static_cast<std::int64_t>(value), std::to_string(value));
  }

  bool number_float(number_float_t, const string_t& text) override {
    return scalar("number", [&](const field& f) {
      // Integer fields refuse any number written as a fraction or with an exponent, even a whole
      // one such as 1.0. Integers too long for 64 bits also arrive here, and the message quotes
      // them as written.
      if (f.type == kind::int32 || f.type == kind::int64) return outOfRange(f, text);
      return false;
    });
  }

  bool string(string_t& value) override {
    // scalar refuses values inside an array, so the elements of a text array have to be taken
    // before it is called.
    if (skipDepth_ == 0 && !skipNext_ && !stack_.empty() && stack_.back().isArray &&
        arrayField().type == kind::textArray) {
      *static_cast<std::string*>(arrayField().append(arrayField().target)) = value;
      return true;
    }
    return scalar("string", [&](const field& f) {
      if (f.type != kind::text) return false;
      *static_cast<std::string*>(f.target) = value;
      return true;
    });
  }

  bool binary(binary_t&) override { return fail("unexpected binary value"); }

  bool start_object(std::size_t) override {
    if (skipDepth_ > 0 || skipNext_) return enterSkipped();
    if (stack_.empty()) {
      if (started_) return fail("unexpected value after the document");
      started_ = true;
      push(root_);
      return true;
    }
    if (stack_.back().isArray) {
      const field f = arrayField();
      if (f.type != kind::objectArray)
        return fail("cannot read an object as an element of \"" + std::string(f.key) + "\"");
      // append creates the element and returns its address; nested lists the members inside it,
      // and the following keys are matched against that list.
      push(f.nested(f.append(f.target)));
      return true;
    }
    // A repeated object member is filled again on top of the earlier one; it is not reset as an
    // array is.
    const field f = takePending();
    if (f.type != kind::object) return typeMismatch("object", f);
    if (f.isNull != nullptr) *f.isNull = false;
    push(f.nested(f.target));
    return true;
  }

  bool key(string_t& name) override {
    // Within a dropped value the top frame is still the object outside it, so these keys must not
    // be matched against its fields.
    if (skipDepth_ > 0) return true;
    const field* f = selectField(stack_.back().fields, name);
    if (f == nullptr) {
      skipNext_ = true;
    } else {
      // A key that occurs twice is selected twice, so for scalars the later value wins.
      stack_.back().pending = *f;
    }
    return true;
  }

  bool end_object() override { return leave(); }

  bool start_array(std::size_t) override {
    if (skipDepth_ > 0 || skipNext_) return enterSkipped();
    if (stack_.empty()) return topLevel(false);
    if (stack_.back().isArray)
      return fail("unexpected array inside the array of \"" + std::string(arrayField().key) + "\"");
    const field f = takePending();
    if (f.type != kind::objectArray && f.type != kind::textArray) return typeMismatch("array", f);
    // A repeated array replaces the earlier one.
    f.clear(f.target);
    if (f.isNull != nullptr) *f.isNull = false;
    frame fr;
    fr.isArray = true;
    fr.arrayOf = f;
    stack_.push_back(std::move(fr));
    return true;
  }

  bool end_array() override { return leave(); }

  // The parser calls this for faults in the text itself. When an event method returns false it
  // stops without coming here, so a message set by fail is not overwritten.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string message = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!message.empty() && message.front() == '[') {
      const auto close = message.find("] ");
      if (close != std::string::npos) message.erase(0, close + 2);
    }
    failure = message;
    return false;
  }

 private:
  // Held by reference: the root list must outlive the reader.
  const std::vector<field>& root_;
  std::vector<frame> stack_;
  bool started_ = false;
  // Set by an unknown key and cleared by the value that follows it.
  bool skipNext_ = false;
  // Counts the open objects and arrays inside a dropped value; these have no frame on the stack.
  int skipDepth_ = 0;

  bool fail(std::string message) {
    if (failure.empty()) failure = std::move(message);
    return false;
  }

  const field& arrayField() const { return stack_.back().arrayOf; }

  void push(std::vector<field> fields) {
    frame fr;
    fr.fields = std::move(fields);
    stack_.push_back(std::move(fr));
  }

  // Needs a pending field, so skipped, top-level and array values must be dealt with before the
  // call. It returns a copy because pushing the next frame can move the stack's storage.
  field takePending() {
    field f = *stack_.back().pending;
    stack_.back().pending.reset();
    return f;
  }

  // A value that belongs to an unknown key, or lies inside one, is read and dropped.
  bool skipValue() {
    if (skipDepth_ > 0) return true;
    if (skipNext_) {
      skipNext_ = false;
      return true;
    }
    return false;
  }

  // For an unknown key holding {"a": [1]} the depth goes to 1 at the brace and 2 at the bracket,
  // then back to 0 in leave, after which keys are matched again.
  bool enterSkipped() {
    skipNext_ = false;
    ++skipDepth_;
    return true;
  }

  bool leave() {
    // Skipped levels are used up first; popping a frame here instead would close the object that
    // contains the dropped value.
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  // A document that is just null is accepted and sets no field; other values that are not objects
  // are refused.
  bool topLevel(bool isNull) {
    if (started_) return fail("unexpected value after the document");
    started_ = true;
    if (isNull) return true;
    return fail("the document is not a JSON object");
  }

  // Common path of single values. assign stores the value, or returns false: with a message
  // already recorded that message stands, without one the failure is reported as a type mismatch.
  // The isNull mark is cleared after a successful store.
  template <class Assign>
  bool scalar(const char* jsonType, Assign assign) {
    if (skipValue()) return true;
    if (stack_.empty()) return topLevel(false);
    if (stack_.back().isArray) {
      return fail(std::string("cannot read ") + article(jsonType) + jsonType + " as an element of \"" +
                  std::string(arrayField().key) + "\"");
    }
    const field f = takePending();
    if (!assign(f)) {
      if (failure.empty()) return typeMismatch(jsonType, f);
      return false;
    }
    if (f.isNull != nullptr) *f.isNull = false;
    return true;
  }

  bool integer(std::int64_t value, const std::string& text) {
    return scalar("number", [&](const field& f) {
      if (f.type == kind::int64) {
        *static_cast<std::int64_t*>(f.target) = value;
        return true;
      }
      if (f.type == kind::int32) {
        // Checked before narrowing: 2147483648 is refused for an int32 field but fits an int64
        // one.
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
          return outOfRange(f, text);
        }
        *static_cast<std::int32_t*>(f.target) = static_cast<std::int32_t>(value);
        return true;
      }
      return false;
    });
  }

  static const char* article(const char* jsonType) { return jsonType[0] == 'a' || jsonType[0] == 'o' ? "an " : "a "; }

  bool outOfRange(const field& f, const std::string& text) {
    // For a field that is not an integer no message is recorded, so scalar reports the wrong type,
    // not the range.
    if (f.type != kind::int32 && f.type != kind::int64) return false;
    return fail("cannot read number " + text + " into \"" + std::string(f.key) + "\" (" + kindName(f.type) + ")");
  }

  bool typeMismatch(const char* jsonType, const field& f) {
    return fail(std::string("cannot read ") + article(jsonType) + jsonType + " into \"" + std::string(f.key) + "\" (" +
                kindName(f.type) + ")");
  }
};

}  // namespace

error readDocument(std::string_view document, const std::vector<field>& rootFields) {
  // The parser would silently skip this mark, so it has to be refused beforehand.
  if (document.size() >= 3 && document.substr(0, 3) == "\xEF\xBB\xBF") {
    return fail("invalid character at offset 0: a byte-order mark is not allowed");
  }
  // The parser would stop at a NUL byte as if the text ended there.
  if (const auto nul = document.find('\0'); nul != std::string_view::npos) {
    return fail("invalid character at offset " + std::to_string(nul) + ": NUL byte");
  }
  recordReader reader(rootFields);
  // The final true makes the parser treat anything but whitespace after the document as an error.
  const bool accepted = json::sax_parse(document.begin(), document.end(), &reader, json::input_format_t::json, true);
  if (!accepted) return fail(reader.failure.empty() ? std::string("invalid JSON document") : reader.failure);
  return ok();
}

}  // namespace updater::json
