#include "platform/secret_store.h"

namespace twk::platform {

std::string SecretStoreError::message() const {
  switch (kind) {
    case Kind::Unavailable:
      return "хранилище секретов недоступно: " + detail;
    case Kind::Access:
      break;
  }
  return "не удалось прочитать или записать секрет: " + detail;
}

}  // namespace twk::platform
