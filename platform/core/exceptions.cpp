/*
 * Builds the UTF-8 text at construction, so what() only hands out a stored pointer.
 */
#include "platform/core/exceptions.h"

namespace rtl {

Exception::Exception(String message) : message_(std::move(message)), utf8_(ToUtf8(message_)) {}

void Abort() { throw EAbort(); }

}  // namespace rtl
