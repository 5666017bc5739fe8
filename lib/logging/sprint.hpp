#pragma once
// Builds a log message from parts: each part as text, joined with nothing between, except
// one space between two adjacent parts when neither is a string —
//   Sprint("请求体JSON:", body) == "请求体JSON:" + body,  Sprint(1, 2) == "1 2".
// Strings are std::string, std::string_view, character arrays and pointers, and char.
// Other parts: integers in decimal, bool as true/false, floating point in the shortest
// form, exceptions as what(), error codes as message(), anything else through operator<<.
#include <concepts>
#include <exception>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace logging {

namespace detail {

template <typename T>
concept TextPart = std::is_convertible_v<const T&, std::string_view> || std::same_as<T, char>;

template <typename T>
concept HasMessage = requires(const T& v) {
  { v.message() } -> std::convertible_to<std::string>;
};

template <typename T>
concept Streamable = requires(std::ostream& os, const T& v) { os << v; };

void AppendInteger(std::string& out, long long v);
void AppendUnsigned(std::string& out, unsigned long long v);
void AppendFloat(std::string& out, double v);

template <typename T>
void AppendPartText(std::string& out, const T& v) {
  if constexpr (std::same_as<T, char>) {
    out += v;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    if constexpr (std::is_pointer_v<T>) {
      if (v == nullptr) return;
    }
    out += std::string_view(v);
  } else if constexpr (std::same_as<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    AppendInteger(out, v);
  } else if constexpr (std::is_integral_v<T>) {
    AppendUnsigned(out, v);
  } else if constexpr (std::is_floating_point_v<T>) {
    AppendFloat(out, static_cast<double>(v));
  } else if constexpr (std::is_base_of_v<std::exception, T>) {
    out += v.what();
  } else if constexpr (HasMessage<T>) {
    out += v.message();
  } else if constexpr (Streamable<T>) {
    std::ostringstream os;
    os << v;
    out += os.str();
  } else if constexpr (std::is_enum_v<T>) {
    AppendInteger(out, static_cast<long long>(v));
  } else {
    static_assert(Streamable<T>, "this type cannot be turned into log text");
  }
}

}  // namespace detail

template <typename... Parts>
std::string Sprint(const Parts&... parts) {
  std::string out;
  bool first = true, prev_is_text = false;
  auto append = [&]<typename T>(const T& part) {
    constexpr bool is_text = detail::TextPart<T>;
    if (!first && !is_text && !prev_is_text) out += ' ';
    detail::AppendPartText(out, part);
    first = false;
    prev_is_text = is_text;
  };
  (append(parts), ...);
  (void)append;  // unused when there are no parts
  return out;
}

}  // namespace logging
