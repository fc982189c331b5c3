#pragma once
// The notifications plug-in's one error type. Its code texts cross to the
// pages unchanged: a refused command rejects with the code as a plain JSON
// string.
#include <string_view>

namespace kvr::notifications {

enum class NotifyError {
  InvalidConfiguration,  // a page or store name that is not a safe relative name
  StorageBusy,           // another process holds the store's lock
  StorageUnavailable,    // a file or folder of the store cannot be used
  InvalidHistory,        // a document that breaks the rules, or a broken store
  StaleHistory,          // save with a revision other than the current one
  Unauthorized,          // a caller other than the expected window and page
  DeliveryUnavailable,   // the card queue or the overlay window cannot be used
  UnknownNotice,         // deliver for an id not in the history
};

constexpr std::string_view code_text(NotifyError error) {
  switch (error) {
    case NotifyError::InvalidConfiguration: return "invalidConfiguration";
    case NotifyError::StorageBusy: return "storageBusy";
    case NotifyError::StorageUnavailable: return "storageUnavailable";
    case NotifyError::InvalidHistory: return "invalidHistory";
    case NotifyError::StaleHistory: return "staleHistory";
    case NotifyError::Unauthorized: return "unauthorized";
    case NotifyError::DeliveryUnavailable: return "deliveryUnavailable";
    case NotifyError::UnknownNotice: return "unknownNotice";
  }
  return "storageUnavailable";
}

}  // namespace kvr::notifications
