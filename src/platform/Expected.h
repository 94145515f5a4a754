/*
 * Lets a function return either its result or an AppError, since both constructors convert
 * implicitly. Callers test has_value() first: reading the side that is not held throws
 * std::bad_variant_access.
 */
#pragma once

#include "AppError.h"

#include <utility>
#include <variant>

// A value or the AppError that prevented it (the subset of std::expected this code base needs).
template <typename T> class Expected {
public:
    Expected(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Expected(AppError error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return m_data.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T &value() & { return std::get<0>(m_data); }
    const T &value() const & { return std::get<0>(m_data); }
    // Called on a temporary, this moves the value out instead of copying it.
    T &&value() && { return std::get<0>(std::move(m_data)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    const AppError &error() const { return std::get<1>(m_data); }

private:
    std::variant<T, AppError> m_data;
};

// With no value to store, a flag marks failure. Unlike the general template, error() does not
// throw after success but returns the default-constructed AppError.
template <> class Expected<void> {
public:
    Expected() = default;
    Expected(AppError error) : m_failed(true), m_error(std::move(error)) {}

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return !m_failed; }
    const AppError &error() const { return m_error; }

private:
    bool m_failed = false;
    AppError m_error;
};
