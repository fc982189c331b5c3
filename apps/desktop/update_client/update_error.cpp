/*
 * Builds the user-facing message for each UpdateError kind: a fixed prefix joined to the detail
 * text, the architecture name placed mid-sentence for NoArch, and no detail at all for Checksum.
 */
#include "apps/desktop/update_client/update_error.h"

namespace twk::desktop {

std::string UpdateError::message() const {
  const UpdateError& error = *this;
  switch (error.kind) {
    case UpdateError::Kind::Unreachable:
      return "сайт обновлений недоступен: " + error.text;
    case UpdateError::Kind::Corrupted:
      return "манифест обновлений повреждён: " + error.text;
    case UpdateError::Kind::NoArch:
      return "для архитектуры " + error.text + " обновления нет";
    case UpdateError::Kind::Checksum:
      return "файл обновления не совпал с контрольной суммой";
    case UpdateError::Kind::Signature:
      return "подпись обновления не подходит: " + error.text;
  }
  // Reached only for a kind outside the listed values, which gets an empty message.
  return {};
}

}  // namespace twk::desktop
