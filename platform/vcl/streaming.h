// What a form description is made of: property values, and the fields and methods of a form
// class that a description may name (the published part of the class).
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/sysutils.h"

namespace vcl {

// A form description that cannot be read, or that names what does not exist.
class EReadError : public rtl::Exception {
 public:
  using Exception::Exception;
};

// One property value of a form description.
struct TPropValue {
  enum class Kind { Integer, String, Ident, Set, List };
  Kind kind = Kind::Integer;
  long long integer = 0;
  String text;                // a String, or an Ident (an enumeration value, True/False, a method name)
  std::vector<String> items;  // the members of a Set, the strings of a List

  // Each raises EReadError, naming the property, when the value is of another kind.
  int AsInteger(const String& property) const;
  bool AsBoolean(const String& property) const;
  const String& AsString(const String& property) const;
  const String& AsIdent(const String& property) const;
  const std::vector<String>& AsSet(const String& property) const;
  const std::vector<String>& AsList(const String& property) const;
};

// Raised for a property a class does not have.
[[noreturn]] void UnknownProperty(const String& className, const String& property);
// Raised for an enumeration value a property does not take.
[[noreturn]] void BadPropertyValue(const String& property, const String& value);

// The fields and methods of a form that its description may name.
class TPublished {
 public:
  // The field receives the component the description creates under that name.
  template <class T>
  void Field(const String& name, T*& field) {
    fields_[name] = [&field, name](rtl::TComponent* c) {
      T* typed = dynamic_cast<T*>(c);
      if (!typed) throw EReadError(u"Invalid class type for field " + name);
      field = typed;
    };
  }
  // The method becomes the handler of every event that names it.
  template <class F>
  void Method(const String& name, F* form, void (F::*method)(rtl::TObject*)) {
    methods_[name] = [form, method](rtl::TObject* sender) { (form->*method)(sender); };
  }

  // Empty when the description names no such field; the caller then keeps no reference.
  std::function<void(rtl::TComponent*)> FieldSetter(const String& name) const;
  // Raises EReadError when there is no such method.
  rtl::TNotifyEvent MethodAddress(const String& name) const;

 private:
  std::map<String, std::function<void(rtl::TComponent*)>> fields_;
  std::map<String, rtl::TNotifyEvent> methods_;
};

}  // namespace vcl
