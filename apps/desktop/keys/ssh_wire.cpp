#include "apps/desktop/keys/ssh_wire.h"

namespace twk::desktop::wire {

namespace {
template <class Out>
void u32_into(Out& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(std::string_view(b, 4));
}
}  // namespace

void put_u32(std::string& out, std::uint32_t v) { u32_into(out, v); }
void put_u32(SecretBuffer& out, std::uint32_t v) { u32_into(out, v); }

void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

void put_string(SecretBuffer& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

void put_mpint(SecretBuffer& out, std::string_view magnitude) {
  while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
  const bool pad = !magnitude.empty() && (static_cast<unsigned char>(magnitude.front()) & 0x80) != 0;
  put_u32(out, static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) out.push_back('\0');
  out.append(magnitude);
}

std::optional<std::uint32_t> Reader::u32() {
  if (data_.size() < 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data_[i]);
  data_.remove_prefix(4);
  return v;
}

std::optional<std::string_view> Reader::string() {
  auto n = u32();
  if (!n || *n > data_.size()) {
    data_ = {};
    return std::nullopt;
  }
  std::string_view s = data_.substr(0, *n);
  data_.remove_prefix(*n);
  return s;
}

}  // namespace twk::desktop::wire
