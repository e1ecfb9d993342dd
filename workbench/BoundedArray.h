#pragma once
// Fixed arrays indexed from a chosen low bound (1 for the main window's
// buffers), with every index checked: one outside the bounds throws
// ERangeError instead of reaching memory it does not own.
#include <array>
#include <cstddef>
#include <string>

#include "common/Errors.h"

template <class T, int Low, int High>
class BoundedArray {
    static_assert(High >= Low);

public:
    static constexpr int LowBound = Low;
    static constexpr int HighBound = High;
    static constexpr std::size_t Count = static_cast<std::size_t>(High - Low + 1);

    T& operator[](int i) { return data_[Offset(i)]; }
    const T& operator[](int i) const { return data_[Offset(i)]; }

    void Fill(const T& value) { data_.fill(value); }
    // Element Low first, for calls that take a raw buffer.
    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }
    static constexpr std::size_t size() { return Count; }

    auto begin() { return data_.begin(); }
    auto end() { return data_.end(); }
    auto begin() const { return data_.begin(); }
    auto end() const { return data_.end(); }

private:
    static std::size_t Offset(int i) {
        if (i < Low || i > High) throw ERangeError("Range check error");
        return static_cast<std::size_t>(i - Low);
    }
    std::array<T, Count> data_{};
};
