#pragma once
// The status vector of the Firebird client library as text and as exceptions.
// Only code that calls the client library itself includes this header.
#include <ibase.h>

#include <string>

namespace fb {

// True when the status vector holds an error.
bool Failed(const ISC_STATUS* status);

// All message lines of the status vector, joined by line breaks; empty when it
// holds no error.
std::string StatusText(const ISC_STATUS* status);

// Throws EDatabaseError with the status vector's text when it holds an error.
void ThrowOnError(const ISC_STATUS* status);

}  // namespace fb
