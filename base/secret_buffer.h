#pragma once
// Bytes of a secret (password, passphrase, token, private-key text). The
// storage is zeroed over its whole capacity before it is released, on every
// path: growth, move-assignment over an old value, clear, destruction.
#include <cstddef>
#include <string_view>
#include <vector>

namespace twk {

void secure_zero(void* p, std::size_t n) noexcept;

template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

class SecretBuffer {
 public:
  SecretBuffer() { bytes_.push_back('\0'); }
  explicit SecretBuffer(std::string_view s) {
    bytes_.reserve(s.size() + 1);
    bytes_.assign(s.begin(), s.end());
    bytes_.push_back('\0');
  }
  SecretBuffer(const SecretBuffer&) = default;
  SecretBuffer& operator=(const SecretBuffer& o) {
    if (this != &o) {
      wipe();
      bytes_ = o.bytes_;
    }
    return *this;
  }
  SecretBuffer(SecretBuffer&& o) noexcept : bytes_(std::move(o.bytes_)) { o.reset_empty(); }
  SecretBuffer& operator=(SecretBuffer&& o) noexcept {
    if (this != &o) {
      wipe();
      bytes_ = std::move(o.bytes_);  // our old storage is released zeroed
      o.reset_empty();
    }
    return *this;
  }
  ~SecretBuffer() { wipe(); }

  std::string_view view() const { return {bytes_.data(), size()}; }
  // NUL-terminated, for C APIs that take a password.
  const char* c_str() const { return bytes_.data(); }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes_.data()); }
  unsigned char* mutable_data() { return reinterpret_cast<unsigned char*>(bytes_.data()); }
  std::size_t size() const { return bytes_.empty() ? 0 : bytes_.size() - 1; }
  bool empty() const { return size() == 0; }

  void append(std::string_view s) {
    bytes_.pop_back();
    bytes_.insert(bytes_.end(), s.begin(), s.end());  // growth frees zeroed
    bytes_.push_back('\0');
  }
  void push_back(char c) { append(std::string_view(&c, 1)); }
  // Grows with zero bytes or shrinks (the cut bytes are zeroed).
  void resize(std::size_t n) {
    const std::size_t old = size();
    if (n < old) secure_zero(bytes_.data() + n, old - n);
    bytes_.pop_back();
    bytes_.resize(n, '\0');
    bytes_.push_back('\0');
  }
  // Zeroes the content and leaves the buffer empty (capacity kept).
  void clear() {
    wipe();
    bytes_.push_back('\0');
  }
  bool operator==(const SecretBuffer& o) const { return view() == o.view(); }

 private:
  void wipe() noexcept {
    if (!bytes_.empty()) secure_zero(bytes_.data(), bytes_.capacity());
    bytes_.clear();
  }
  void reset_empty() noexcept {
    bytes_ = {};
    bytes_.push_back('\0');
  }
  std::vector<char, ZeroingAllocator<char>> bytes_;
};

}  // namespace twk
