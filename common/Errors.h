#pragma once
// Exception classes shared by all three programs.
#include <stdexcept>
#include <string>

// An index, narrowing or sum out of its range (the original's range/overflow check).
class ERangeError : public std::range_error {
public:
    using std::range_error::range_error;
};

// A file could not be opened, written or closed.
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text could not be converted to a number ("'%s' is not a valid integer value").
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
