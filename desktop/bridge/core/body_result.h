// What a command body gives its frame: nothing (the answer null), a JSON
// value (objects written with their keys in byte order), a record (fields
// in their declared order), or an error text passed on unchanged with the
// kind of failure the page acts on. The value
// is written to text when the result is made; a value that is not finite is
// written as null. [any]
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <iosfwd>
#include <string>

#include "base/failure_text.h"

namespace hv::bridge {

class BodyResult {
 public:
  // Nothing: the answer is null.
  BodyResult() : text_("null") {}
  static BodyResult none() { return {}; }
  static BodyResult value(const nlohmann::json& value);
  static BodyResult record(const nlohmann::ordered_json& record);
  static BodyResult error(FailureText text);

  bool ok() const { return ok_; }
  // The answer's JSON text, or the error text.
  const std::string& text() const& { return text_; }
  std::string&& text() && { return std::move(text_); }
  // An error's kind; kNone for a value.
  ErrorKind kind() const { return kind_; }
  bool operator==(const BodyResult&) const = default;

 private:
  BodyResult(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}
  bool ok_ = true;
  std::string text_;
  ErrorKind kind_ = ErrorKind::kNone;
};

// "value <text>" or "error <text>", for test failure messages.
void PrintTo(const BodyResult& result, std::ostream* os);

}  // namespace hv::bridge
