#pragma once
// Why a private key could not be read.
#include <ostream>
#include <string>

namespace twk::desktop {

struct KeyError {
  enum class Kind {
    File,              // the file cannot be opened or read, is no regular file, too large or not UTF-8
    NotAKey,           // no private key in a form this program reads
    Corrupted,         // a known form whose content is broken
    Unsupported,       // a known form with a version, cipher, protection, curve or key type not supported
    PassphraseNeeded,  // the key is protected and no passphrase was given
    WrongPassphrase,   // the passphrase does not open the key
    Crypto,            // the cryptographic library could not derive or build the key
  };
  Kind kind = Kind::NotAKey;
  std::string text;  // the Russian text the user reads

  std::string message() const { return text; }
  bool operator==(const KeyError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const KeyError& e) { return os << e.text; }

}  // namespace twk::desktop
