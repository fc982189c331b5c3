/*
 * Turns each setup error code into its text, which is the enumerator's own name.
 */
#include "setup/engine/error.h"

namespace twk::setup {

// The switch has one case per enumerator, so each code's text is exactly its name.
std::string_view error_text(SetupError e) {
  switch (e) {
    case SetupError::filesUnavailable: return "filesUnavailable";
    case SetupError::unsafePath: return "unsafePath";
    case SetupError::recoveryRequired: return "recoveryRequired";
    case SetupError::notInstalled: return "notInstalled";
    case SetupError::payloadInvalid: return "payloadInvalid";
    case SetupError::closeApplication: return "closeApplication";
    case SetupError::systemUnavailable: return "systemUnavailable";
    case SetupError::shortcutConflict: return "shortcutConflict";
    case SetupError::customLocation: return "customLocation";
    case SetupError::anotherInstaller: return "anotherInstaller";
    case SetupError::dataRemovalUnavailable: return "dataRemovalUnavailable";
    case SetupError::dataRemovalFailed: return "dataRemovalFailed";
    case SetupError::unknownProduct: return "unknownProduct";
    case SetupError::invalidAction: return "invalidAction";
    case SetupError::busy: return "busy";
  }
  // Reached only by a value outside the enumerators, such as a cast integer, which then reads as
  // "systemUnavailable".
  return "systemUnavailable";
}

}  // namespace twk::setup
