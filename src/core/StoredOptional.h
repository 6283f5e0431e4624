#pragma once

#include "core/Types.h"

#include <optional>
#include <stdexcept>
#include <type_traits>

namespace velkor::lumivar {

// An optional value with a persisted layout: {T value; u8 engaged; u8 pad[3]}. Unlike std::optional
// its flag position is ours rather than a library convention, and the flag is a byte, so no byte
// handed back by the host can form an invalid bool. Emptying the field zeroes its value, so records
// we make never carry stale bytes.
template <typename T>
struct StoredOptional {
    static_assert(std::is_trivially_copyable_v<T>);

    T value{};
    u8 engaged = 0;
    u8 pad[3]{};

    constexpr StoredOptional() = default;
    constexpr StoredOptional(std::nullopt_t) {}
    constexpr StoredOptional(const T& v) : value(v), engaged(1) {}
    constexpr StoredOptional(const std::optional<T>& v) {
        if (v) {
            value = *v;
            engaged = 1;
        }
    }

    constexpr StoredOptional& operator=(std::nullopt_t) {
        reset();
        return *this;
    }
    constexpr StoredOptional& operator=(const T& v) {
        value = v;
        engaged = 1;
        return *this;
    }
    constexpr StoredOptional& operator=(const std::optional<T>& v) {
        if (v) {
            *this = *v;
        } else {
            reset();
        }
        return *this;
    }

    [[nodiscard]] constexpr bool has_value() const { return engaged != 0; }
    constexpr explicit operator bool() const { return has_value(); }

    [[nodiscard]] constexpr const T& operator*() const { return value; }
    [[nodiscard]] constexpr T& operator*() { return value; }
    [[nodiscard]] constexpr const T* operator->() const { return &value; }
    [[nodiscard]] constexpr T* operator->() { return &value; }

    [[nodiscard]] constexpr const T& get() const {
        if (!has_value()) {
            throw std::bad_optional_access();
        }
        return value;
    }
    [[nodiscard]] constexpr T value_or(const T& fallback) const { return has_value() ? value : fallback; }

    constexpr T& emplace(const T& v) {
        *this = v;
        return value;
    }
    constexpr void reset() {
        value = T{};
        engaged = 0;
    }

    [[nodiscard]] constexpr std::optional<T> ToOptional() const {
        return has_value() ? std::optional<T>(value) : std::nullopt;
    }
};

} // namespace velkor::lumivar
