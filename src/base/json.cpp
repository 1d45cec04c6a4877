#include "base/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace vesk::json {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "Io";
    case ErrorKind::Syntax: return "Syntax";
    case ErrorKind::Data: return "Data";
    case ErrorKind::Eof: return "Eof";
  }
  return "Data";
}

Error data_error(std::string message) { return Error{ErrorKind::Data, std::move(message)}; }

double Value::as_double() const {
  switch (type()) {
    case Type::Int: return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::UInt: return static_cast<double>(std::get<std::uint64_t>(v_));
    default: return std::get<double>(v_);
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& obj = as_object();
  for (auto it = obj.rbegin(); it != obj.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

const Value* Value::at_pointer(std::string_view pointer) const {
  if (pointer.empty()) return this;
  if (pointer.front() != '/') return nullptr;
  const Value* cur = this;
  std::size_t pos = 1;
  while (cur) {
    std::size_t end = pointer.find('/', pos);
    std::string_view raw = pointer.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token += raw[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        token += raw[i];
      }
    }
    if (cur->is_object()) {
      cur = cur->find(token);
    } else if (cur->is_array()) {
      std::size_t idx = 0;
      auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), idx);
      if (ec != std::errc{} || p != token.data() + token.size() || token.empty() ||
          (token.size() > 1 && token[0] == '0') || idx >= cur->as_array().size())
        return nullptr;
      cur = &cur->as_array()[idx];
    } else {
      return nullptr;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return cur;
}

nlohmann::ordered_json Value::to_nlohmann() const {
  switch (type()) {
    case Type::Null: return nullptr;
    case Type::Bool: return as_bool();
    case Type::Int: return as_int();
    case Type::UInt: return as_uint();
    case Type::Float: return std::get<double>(v_);
    case Type::String: return as_string();
    case Type::Array: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : as_array()) out.push_back(item.to_nlohmann());
      return out;
    }
    case Type::Object: {
      auto out = nlohmann::ordered_json::object();
      for (const auto& [k, v] : as_object()) out[k] = v.to_nlohmann();
      return out;
    }
  }
  return nullptr;
}

std::string Value::dump() const { return write_compact(to_nlohmann()); }

std::string Value::describe() const {
  switch (type()) {
    case Type::Null: return "null";
    case Type::Bool: return fmt::format("boolean `{}`", as_bool());
    case Type::Int: return fmt::format("integer `{}`", as_int());
    case Type::UInt: return fmt::format("integer `{}`", as_uint());
    case Type::Float: return fmt::format("floating point `{}`", plain_number(as_double()));
    case Type::String: return fmt::format("string {}", write_compact(as_string()));
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

Error invalid_type(const Value& found, std::string_view expected) {
  return data_error(fmt::format("invalid type: {}, expected {}", found.describe(), expected));
}

namespace {

// Nesting deeper than this is refused, as a tree this deep is no record of ours and
// would only cost stack.
constexpr std::size_t kMaxDepth = 128;

class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return put(Value{}); }
  bool boolean(bool b) { return put(Value{b}); }
  bool number_integer(number_integer_t i) {
    return put(i < 0 ? Value{static_cast<std::int64_t>(i)} : Value{static_cast<std::uint64_t>(i)});
  }
  bool number_unsigned(number_unsigned_t u) { return put(Value{static_cast<std::uint64_t>(u)}); }
  bool number_float(number_float_t d, const string_t&) {
    if (!std::isfinite(d)) {
      error_ = data_error("number out of range");
      return false;
    }
    return put(Value{static_cast<double>(d)});
  }
  bool string(string_t& s) { return put(Value{std::move(s)}); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (stack_.size() >= kMaxDepth) return too_deep();
    stack_.push_back(Frame{Value{Object{}}, {}});
    return true;
  }
  bool key(string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (stack_.size() >= kMaxDepth) return too_deep();
    stack_.push_back(Frame{Value{Array{}}, {}});
    return true;
  }
  bool end_array() { return close(); }
  explicit TreeBuilder(std::size_t text_size) : text_size_(text_size) {}

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // A text that stops inside a value is cut short, not malformed. The position counts
    // the bytes read, so it passes the size only when the parser asked for one more
    // byte than the text has (`tru`, `12.`, `-`, `"\u12` at the very end).
    bool eof = position > text_size_ || what.find("unexpected end of input") != std::string::npos ||
               what.find("missing closing quote") != std::string::npos;
    auto pos = what.find("] ");
    std::string msg = pos == std::string::npos ? what : what.substr(pos + 2);
    error_ = Error{eof ? ErrorKind::Eof : ErrorKind::Syntax, std::move(msg)};
    return false;
  }

  std::optional<Error> error_;
  std::optional<Value> root_;

 private:
  struct Frame {
    Value value;
    std::string key;
  };

  bool too_deep() {
    error_ = Error{ErrorKind::Syntax, "recursion limit exceeded"};
    return false;
  }

  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.value.is_array()) {
      const_cast<Array&>(top.value.as_array()).push_back(std::move(v));
    } else {
      const_cast<Object&>(top.value.as_object()).emplace_back(std::move(top.key), std::move(v));
    }
    return true;
  }

  bool close() {
    Value done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }

  std::size_t text_size_;
  std::vector<Frame> stack_;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  TreeBuilder builder{text.size()};
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(Error{ErrorKind::Syntax, e.what()});
  }
  if (!ok || !builder.root_) {
    if (builder.error_) return std::unexpected(std::move(*builder.error_));
    return std::unexpected(Error{ErrorKind::Syntax, "invalid JSON"});
  }
  return std::move(*builder.root_);
}

Error Fields::missing(std::string_view name) { return data_error(fmt::format("missing field `{}`", name)); }

Result<Fields> Fields::read(const Value& v, std::span<const std::string_view> names, std::string_view what,
                            bool allow_array) {
  Fields f;
  f.names_ = names;
  f.slots_.assign(names.size(), nullptr);
  if (v.is_object()) {
    for (const auto& [key, value] : v.as_object()) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].size() == key.size() && names[i] == key) {
          if (f.slots_[i]) return std::unexpected(data_error(fmt::format("duplicate field `{}`", key)));
          f.slots_[i] = &value;
          break;
        }
      }
    }
    return f;
  }
  if (allow_array && v.is_array()) {
    const auto& arr = v.as_array();
    if (arr.size() != names.size())
      return std::unexpected(
          data_error(fmt::format("invalid length {}, expected {} with {} elements", arr.size(), what, names.size())));
    for (std::size_t i = 0; i < names.size(); ++i) f.slots_[i] = &arr[i];
    return f;
  }
  return std::unexpected(invalid_type(v, what));
}

const Value* Fields::get(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return slots_[i];
  return nullptr;
}

Result<double> read_number(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.as_double();
}

Result<std::string> read_text(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.as_string();
}

Result<bool> read_flag(const Value& v) {
  if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.as_bool();
}

namespace {
template <class T>
[[nodiscard]] Result<T> read_integer(const Value& v, std::string_view name) {
  auto out_of_range = [&](auto n) {
    return std::unexpected(data_error(fmt::format("invalid value: integer `{}`, expected {}", n, name)));
  };
  if (v.type() == Value::Type::UInt) {
    auto u = v.as_uint();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range(u);
    return static_cast<T>(u);
  }
  if (v.type() == Value::Type::Int) {
    auto i = v.as_int();
    if constexpr (std::is_unsigned_v<T>) {
      return out_of_range(i);
    } else {
      return static_cast<T>(i);
    }
  }
  return std::unexpected(invalid_type(v, name));
}
}  // namespace

Result<std::uint32_t> read_u32(const Value& v) { return read_integer<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Value& v) { return read_integer<std::uint64_t>(v, "u64"); }
Result<std::int64_t> read_i64(const Value& v) { return read_integer<std::int64_t>(v, "i64"); }

Result<double> Fields::number(std::string_view name) const { return required(name, read_number); }
Result<std::string> Fields::text(std::string_view name) const { return required(name, read_text); }
Result<bool> Fields::flag(std::string_view name) const { return required(name, read_flag); }
Result<std::uint32_t> Fields::u32(std::string_view name) const { return required(name, read_u32); }
Result<std::uint64_t> Fields::u64(std::string_view name) const { return required(name, read_u64); }
Result<std::int64_t> Fields::i64(std::string_view name) const { return required(name, read_i64); }

Result<std::optional<double>> Fields::opt_number(std::string_view name) const { return optional(name, read_number); }
Result<std::optional<std::string>> Fields::opt_text(std::string_view name) const { return optional(name, read_text); }
Result<std::optional<bool>> Fields::opt_flag(std::string_view name) const { return optional(name, read_flag); }
Result<std::optional<std::uint32_t>> Fields::opt_u32(std::string_view name) const { return optional(name, read_u32); }
Result<std::optional<std::uint64_t>> Fields::opt_u64(std::string_view name) const { return optional(name, read_u64); }
Result<std::optional<std::int64_t>> Fields::opt_i64(std::string_view name) const { return optional(name, read_i64); }

Result<std::string_view> enum_text(const Value& v) {
  if (v.is_string()) return std::string_view{v.as_string()};
  if (v.is_object()) {
    const auto& obj = v.as_object();
    if (obj.size() == 1) {
      if (!obj.front().second.is_null()) return std::unexpected(invalid_type(obj.front().second, "unit variant"));
      return std::string_view{obj.front().first};
    }
    return std::unexpected(data_error("invalid type: map, expected map with a single key"));
  }
  return std::unexpected(invalid_type(v, "variant identifier"));
}

Error unknown_variant(std::string_view text, std::span<const std::string_view> expected) {
  std::string list;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i) list += ", ";
    list += fmt::format("`{}`", expected[i]);
  }
  return data_error(fmt::format("unknown variant `{}`, expected one of {}", text, list));
}

std::string write_compact(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_pretty(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string plain_number(double d) {
  std::string s = write_compact(nlohmann::ordered_json(d));
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

}  // namespace vesk::json
