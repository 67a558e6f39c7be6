#include "update_signer/command_words.h"

#include "update_signer/commands.h"

namespace updater::signer {

int commandLineRefused(std::string& err, const std::string& reason, std::string_view synopsis) {
  if (!reason.empty()) err += "update_signer: " + reason + "\n";
  err += synopsis;
  err += "(update_signer help says more)\n";
  return kExitUsage;
}

int failed(std::string& err, const std::string& message) {
  err += "update_signer: " + message + "\n";
  return kExitFailed;
}

namespace {

// The option of a roll-out command that `option` names, if `taken` knows it.
std::optional<std::string>* rolloutOption(commandWords& read, const std::string& option, optionsTaken taken) {
  if (taken.Rollout && option == "--stages") return &read.Stages;
  if (taken.Rollout && option == "--required-below") return &read.RequiredBelow;
  if (taken.Revert && option == "--to") return &read.To;
  if (taken.Advance && option == "--outcomes") return &read.Outcomes;
  if (taken.Advance && option == "--max-failures") return &read.MaxFailures;
  if (taken.Advance && option == "--min-attempts") return &read.MinAttempts;
  return nullptr;
}

}  // namespace

result<commandWords> readWords(const words& args, optionsTaken taken) {
  commandWords read;
  std::size_t next = 0;
  while (next < args.size()) {
    if (args[next].rfind("--", 0) != 0) {
      if (!taken.Anywhere) break;
      read.Positional.push_back(args[next]);
      ++next;
      continue;
    }
    const std::string& option = args[next];
    ++next;
    if (option == "--") break;
    if (std::optional<std::string>* value = rolloutOption(read, option, taken)) {
      if (next >= args.size() || args[next].empty()) return {{}, fail(option + " needs a value")};
      if (value->has_value()) return {{}, fail(option + " is given twice")};
      *value = args[next];
      ++next;
      continue;
    }
    if (option == "--force" && taken.Force) {
      read.Force = true;
      continue;
    }
    if (option == "--bridge" && taken.Bridge) {
      read.Bridge = true;
      continue;
    }
    if (taken.Key == keyOptions::repeated && option == "--key-file") {
      if (next >= args.size() || args[next].empty()) return {{}, fail(option + " needs a value")};
      read.KeyFiles.push_back(args[next]);
      ++next;
      continue;
    }
    if (taken.Key == keyOptions::one && (option == "--key-file" || option == "--key-id")) {
      if (next >= args.size()) return {{}, fail(option + " needs a value")};
      if (!read.KeyFile.empty() || !read.KeyId.empty())
        return {{}, fail("give at most one of --key-file and --key-id")};
      if (args[next].empty()) return {{}, fail(option + " needs a value")};
      (option == "--key-file" ? read.KeyFile : read.KeyId) = args[next];
      ++next;
      continue;
    }
    if (taken.Lifetime && option == "--expires-in") {
      if (next >= args.size()) return {{}, fail(option + " needs a value")};
      auto lifetime = parseLifetimeSeconds(args[next]);
      ++next;
      if (!lifetime) return {{}, lifetime.err};
      read.Lifetime = lifetime.value;
      continue;
    }
    if (taken.PatchesFrom && option == "--patches-from") {
      if (next >= args.size()) return {{}, fail(option + " needs a value")};
      auto count = parsePatchesFrom(args[next]);
      ++next;
      if (!count) return {{}, count.err};
      read.PatchesFrom = count.value;
      continue;
    }
    return {{}, fail("unknown option \"" + option + "\"")};
  }
  read.Positional.insert(read.Positional.end(), args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return {std::move(read), ok()};
}

result<int> parsePatchesFrom(std::string_view text) {
  int count = 0;
  bool valid = !text.empty() && text.size() <= 2;
  for (char c : text) {
    if (c < '0' || c > '9') valid = false;
    count = count * 10 + (c - '0');
  }
  if (!valid || count > kMostPatchesFrom || (text.size() > 1 && text[0] == '0')) {
    return {0, fail("--patches-from takes a whole number from 0 to " + std::to_string(kMostPatchesFrom) + ", not \"" +
                    std::string(text) + "\"")};
  }
  return {count, ok()};
}

result<std::int64_t> parseLifetimeSeconds(std::string_view text) {
  const auto refused = [&] {
    return result<std::int64_t>{
        0, fail("--expires-in takes a whole number followed by s, m, h or d (at most 3650d), not \"" +
                std::string(text) + "\"")};
  };
  if (text.size() < 2 || text.size() > 12) return refused();
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: return refused();
  }
  std::int64_t count = 0;
  for (char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return refused();
    count = count * 10 + (c - '0');
  }
  if (count == 0 || count > kLongestLifetime / unit) return refused();
  return {count * unit, ok()};
}

}  // namespace updater::signer
