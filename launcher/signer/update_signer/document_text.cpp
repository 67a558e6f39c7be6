#include "update_signer/document_text.h"

namespace updater::signer {

result<std::string> documentText(const nlohmann::ordered_json& document) {
  try {
    return {document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n", ok()};
  } catch (const nlohmann::ordered_json::type_error&) {
    return {{}, fail("release is not valid UTF-8")};
  }
}

}  // namespace updater::signer
