/*
 * Maps any exception to the short class name that user messages show and builds their text; it
 * also defines the index error thrown by bounded tables.
 */
#include "core/errors.h"

#include <new>

namespace pelta {

const char* ErrorClassName(const std::exception& e) {
  // PeltaError is tested first because it derives from std::runtime_error, so its own label wins.
  if (auto* p = dynamic_cast<const PeltaError*>(&e)) return p->className();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "OutOfMemory";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "Range";
  if (dynamic_cast<const std::overflow_error*>(&e)) return "Overflow";
  return "Exception";
}

std::string DescribeError(const std::exception& e) {
  return std::string(ErrorClassName(e)) + " error raised, with message : " + e.what();
}

}  // namespace pelta

#include "core/bounded_array.h"

namespace pelta {

void ThrowIndexError(long index, long first, long last) {
  throw RangeError(Format("Range check error: index %ld outside %ld..%ld", index, first, last));
}

}  // namespace pelta
