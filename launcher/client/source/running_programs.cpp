#include "launcher_client/running_programs.h"

#include "launcher_platform/process.h"
#include "launcher_platform/running_programs.h"

#include "launcher_client_internal/public_error.h"

namespace launcher_client {

result<std::vector<runningProgram>> programsRunningFromInstall(const std::string& installDir) {
  auto listed = updater::platform::programsRunningFrom(installDir);
  if (!listed) return {{}, publicError(listed.err)};
  const std::int32_t self = updater::platform::currentProcessId();
  std::vector<runningProgram> programs;
  for (auto& program : listed.value) {
    if (program.ProcessId != self) programs.push_back({program.ProcessId, std::move(program.Executable)});
  }
  return {std::move(programs), ok()};
}

}  // namespace launcher_client
