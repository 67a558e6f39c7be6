/*
 * Holds one observer and passes it each announced operation and subject; while it is null,
 * announcements do nothing.
 */
#include "launcher_platform/mutation_points.h"

namespace updater::platform {
namespace {
mutationObserver current = nullptr;
}

void setMutationObserver(mutationObserver observer) { current = observer; }

void announceMutation(std::string_view operation, std::string_view subject) {
  if (current != nullptr) current(operation, subject);
}

}  // namespace updater::platform
