/*
 * Turns the raw values of a form description into typed ones and finds a form's fields and methods
 * by name. Each accessor checks the value's kind before it hands out the member which that kind
 * fills, and a mismatch ends in an EReadError naming the property. An unknown method is an error
 * as well, while an unknown field gives an empty setter.
 */
#include "platform/vcl/streaming.h"

namespace vcl {

namespace {

[[noreturn]] void WrongKind(const String& property) {
  throw EReadError(u"Invalid property value for " + property);
}

}  // namespace

int TPropValue::AsInteger(const String& property) const {
  // The value is held in 64 bits, so 2147483648 is refused here instead of being changed by the
  // cast.
  if (kind != Kind::Integer || integer < INT32_MIN || integer > INT32_MAX) WrongKind(property);
  return static_cast<int>(integer);
}

bool TPropValue::AsBoolean(const String& property) const {
  if (kind == Kind::Ident && text == u"True") return true;
  if (kind == Kind::Ident && text == u"False") return false;
  WrongKind(property);
}

// The reference points into this value and must not outlive it.
const String& TPropValue::AsString(const String& property) const {
  if (kind != Kind::String) WrongKind(property);
  return text;
}

const String& TPropValue::AsIdent(const String& property) const {
  if (kind != Kind::Ident) WrongKind(property);
  return text;
}

const std::vector<String>& TPropValue::AsSet(const String& property) const {
  if (kind != Kind::Set) WrongKind(property);
  return items;
}

const std::vector<String>& TPropValue::AsList(const String& property) const {
  if (kind != Kind::List) WrongKind(property);
  return items;
}

void UnknownProperty(const String& className, const String& property) {
  throw EReadError(u"Property " + property + u" does not exist in " + className);
}

void BadPropertyValue(const String& property, const String& value) {
  throw EReadError(u"Invalid property value " + value + u" for " + property);
}

std::function<void(rtl::TComponent*)> TPublished::FieldSetter(const String& name) const {
  const auto it = fields_.find(name);
  return it == fields_.end() ? nullptr : it->second;
}

rtl::TNotifyEvent TPublished::MethodAddress(const String& name) const {
  const auto it = methods_.find(name);
  if (it == methods_.end()) throw EReadError(u"Method " + name + u" not found");
  return it->second;
}

}  // namespace vcl
