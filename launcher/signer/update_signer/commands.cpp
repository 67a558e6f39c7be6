#include "update_signer/commands.h"

#include <algorithm>

#include "launcher_platform/text.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "trust/manifest.h"
#include "trust/signature.h"
#include "trust/trusted_key.h"
#include "update_signer/command_words.h"
#include "update_signer/key_file.h"
#include "update_signer/key_material.h"
#include "update_signer/manifest_writer.h"
#include "update_signer/output_files.h"
#include "update_signer/publish.h"
#include "update_signer/release_checks.h"
#include "update_signer/rollout_commands.h"
#include "update_signer/signature_writer.h"

namespace updater::signer {

namespace {

constexpr std::string_view kSynopsis =
    "usage:\n"
    "  update_signer keygen <private-key-file>\n"
    "  update_signer public-key [--force] <key-file> <public-key-out-file>\n"
    "  update_signer manifest [--force] [--key-file <private-key-file> | --key-id <16 hex digits>]\n"
    "                         <release> <sequence> <release-folder> <manifest-out-file>\n"
    "  update_signer sign [--force] <private-key-file> <manifest-file> <signature-out-file>\n"
    "  update_signer verify <public-key-base64 | key-file> <manifest-file> <signature-file>\n"
    "  update_signer verify --key-file <key-file> [--key-file <key-file> ...] <manifest-file> <signature-file>\n"
    "  update_signer publish [--expires-in <time>] [--bridge] [--patches-from <count>] <private-key-file>\n"
    "                        <manifest-file> <signature-file> <release-folder> <site-folder> <channel>\n"
    "  update_signer refresh [--expires-in <time>] <private-key-file> <site-folder> <channel>\n"
    "  update_signer rollout --stages <stages> [--required-below <sequence>] [--expires-in <time>]\n"
    "                        <private-key-file> <site-folder> <channel>\n"
    "  update_signer halt [--expires-in <time>] <private-key-file> <site-folder> <channel>\n"
    "  update_signer resume [--expires-in <time>] <private-key-file> <site-folder> <channel>\n"
    "  update_signer revert --to <sequence> [--expires-in <time>] [--patches-from <count>] <private-key-file>\n"
    "                       <site-folder> <channel>\n"
    "  update_signer advance --outcomes <file> --max-failures <percent> [--min-attempts <count>]\n"
    "                        [--expires-in <time>] <private-key-file> <site-folder> <channel>\n"
    "  update_signer help\n";

constexpr std::string_view kDetails =
    "\n"
    "keygen    makes a new private key file, readable by its owner only (missing folders are\n"
    "          made with mode 0700), and prints the CMake settings that make a build trust the\n"
    "          key: the three definitions of a primary key, and the entry to add to\n"
    "          UPDATER_ADDITIONAL_TRUSTED_KEYS to trust it beside the primary key (a backup key).\n"
    "public-key writes the public half of a key file (the same file without \"private_seed\"),\n"
    "          which is all that verify and a build need, and prints the key's CMake settings.\n"
    "manifest  lists the four files that the release folder must hold: qel_vyn_launcher.exe,\n"
    "          qel_vyn_core.exe, vyninjector.exe and qel_vyn_updater.exe, with their SHA-256 and\n"
    "          size, for the key of --key-file or --key-id (default: the key this tool trusts).\n"
    "          The sequence must rise with each release: an updater refuses a release below\n"
    "          the one its install holds. To go back to an earlier release, release its files\n"
    "          again under a new, higher sequence; never reuse or lower a sequence.\n"
    "sign      signs a manifest that the updater accepts and that names this key.\n"
    "verify    checks the signature and the manifest as the updater does, staged files aside; given a\n"
    "          patch list (patches.json) instead of the manifest, it checks the list as launchers do.\n"
    "          The public key's base64 is the -DUPDATER_TRUSTED_PUBLIC_KEY value that keygen\n"
    "          printed, also \"public_key\" in the key file; the key file itself will do too.\n"
    "          With --key-file, given once per key an updater trusts, the signature's key_id\n"
    "          chooses the key, as in the updater, and the output names the key that verified.\n"
    "publish   copies a signed release (the manifest, its signature and the files it lists, found\n"
    "          in the release folder under their staged names) to <site>/<channel>/<sequence>/,\n"
    "          then signs the channel's pointer <site>/<channel>/latest.json (and latest.sig)\n"
    "          with the same key. Refuses a manifest or signature of another key, a sequence not\n"
    "          above the pointer's, a pointer that neither this key nor a key this build trusts\n"
    "          signed, a channel that is not a plain folder name, and a published sequence that\n"
    "          holds other bytes. --bridge: the release carries a new key set (its updater and\n"
    "          launcher trust keys the installs below it do not); it also gets a pointer of its\n"
    "          own, <site>/<channel>/bridges/<sequence>.json, which installs that cannot verify\n"
    "          the channel's pointer any more follow to it. For each of the channel's last\n"
    "          --patches-from releases (default 3, 0 for none) and each file changed since, it\n"
    "          writes a zstd patch under <sequence>/patches/<from-sequence>/<file>.zst when\n"
    "          decoding it gives the file and it is at least 10 % smaller than the file compressed\n"
    "          alone, and lists them in <sequence>/patches.json, signed in patches.sig.\n"
    "refresh   signs the channel's pointer again with a new expiry; the release stays as it is.\n"
    "          --expires-in: how long clients may believe the pointer, a whole number followed\n"
    "          by s, m, h or d (default 14d, at most 3650d).\n"
    "rollout   stages the channel's current release: --stages \"0h:1,24h:10,72h:50,168h:100\" gives\n"
    "          each stage's time from now (a whole number and s, m, h or d) and the share of\n"
    "          installs that take it from then on, both rising; an install takes it when its\n"
    "          bucket (from its own id and the release's salt) is below the share times 100.\n"
    "          --required-below <sequence>: installs below it take it whatever the share (0: none).\n"
    "          A release keeps its salt; a pointer with a roll-out has pointer_version 2, which\n"
    "          launchers that know no roll-outs refuse.\n"
    "halt      no install takes the channel's release from its next check on (a pointer without a\n"
    "          roll-out gets one for every install, halted); resume lets the roll-out go on.\n"
    "revert    publishes the files of release --to <sequence> again under a new sequence above\n"
    "          every one of the channel's (a new manifest and signature, the same files), for\n"
    "          every install at once: installs never go backwards, so this is how they go back.\n"
    "advance   reads the attempt reports that launchers forwarded (JSON lines, the launcher\n"
    "          kit's attemptReport) for the release and counts the applying runs that ended, and\n"
    "          those that failed (status 10 or 11, or the new launcher ended before it confirmed\n"
    "          its health). A failure share above --max-failures halts the roll-out (status 3);\n"
    "          fewer than --min-attempts (default 10) ended leaves it (status 4); otherwise the\n"
    "          next stage starts now (status 0), or the last is in force already (status 5).\n"
    "          Options of these five commands may also follow their arguments.\n"
    "\n"
    "No command replaces an existing file unless --force is given; a private key file is\n"
    "never replaced; the pointer is replaced through a temporary file and a rename. Exit\n"
    "status: 0 done, 1 refused or failed, 2 command line not accepted (advance: also 3, 4, 5).\n";

int usage(std::string& err, const std::string& reason = {}) { return commandLineRefused(err, reason, kSynopsis); }

bool isHelp(const std::string& word) { return word == "-h" || word == "--help" || word == "help"; }

int keygen(const words& args, std::string& out, std::string& err) {
  auto read = readWords(args, {.Force = true});
  if (!read) return usage(err, read.err.message);
  if (read.value.Force) return usage(err, "keygen never replaces a key file; --force does not apply");
  if (read.value.Positional.size() != 1) return usage(err);
  const std::string& path = read.value.Positional[0];
  auto key = generateSigningKey();
  if (!key) return failed(err, key.err.message);
  if (error made = makeParentDirectories(path, 0700)) return failed(err, made.message);
  if (error written = writeKeyFile(path, key.value)) return failed(err, written.message);
  err += privateKeyWarnings(path);
  out +=
      "Configure every build that must trust this key as its primary key with these three definitions (the "
      "private key stays in " +
      path + "):\n";
  out += trustedKeyDefinitions(key.value.Public);
  out +=
      "or trust it beside the primary key, as a backup key, with this entry of UPDATER_ADDITIONAL_TRUSTED_KEYS "
      "(\";\" separates entries):\n";
  out += "-DUPDATER_ADDITIONAL_TRUSTED_KEYS=" + additionalKeyEntry(key.value.Public) + "\n";
  return kExitOk;
}

// The output must not be one of the files the command reads: with --force it would be
// replaced by what was made from it.
error outputIsNotAnInput(const std::string& output, const words& inputs) {
  for (const std::string& input : inputs) {
    if (sameExistingFile(output, input)) return fail("the output file " + output + " is also an input: " + input);
  }
  return ok();
}

// The public half of a key file, for the machines and people that only verify.
int publicKey(const words& args, std::string& out, std::string& err) {
  auto read = readWords(args, {.Force = true});
  if (!read) return usage(err, read.err.message);
  if (read.value.Positional.size() != 2) return usage(err);
  const std::string& keyFile = read.value.Positional[0];
  const std::string& outFile = read.value.Positional[1];
  auto key = loadPublicKeyFile(keyFile);
  if (!key) return failed(err, key.err.message);
  err += privateKeyWarnings(keyFile);
  if (error clash = outputIsNotAnInput(outFile, {keyFile})) return failed(err, clash.message);
  if (error written = writeOutputFile(outFile, publicKeyFileText(key.value), read.value.Force)) {
    return failed(err, written.message);
  }
  out += "wrote " + outFile + ": the public half of key " + key.value.KeyID + "\n";
  out += "As a build's primary key:\n" + trustedKeyDefinitions(key.value);
  out += "As an additional key:\n-DUPDATER_ADDITIONAL_TRUSTED_KEYS=" + additionalKeyEntry(key.value) + "\n";
  return kExitOk;
}

int sign(const words& args, std::string& out, std::string& err) {
  auto read = readWords(args, {.Force = true});
  if (!read) return usage(err, read.err.message);
  const words& files = read.value.Positional;
  if (files.size() != 3) return usage(err);
  const std::string& keyFile = files[0];
  const std::string& manifestFile = files[1];
  const std::string& signatureFile = files[2];

  auto key = loadKeyFile(keyFile);
  if (!key) {
    if (error swapped = swappedKeyAndManifest(keyFile, manifestFile)) return usage(err, swapped.message);
    return failed(err, key.err.message);
  }
  err += privateKeyWarnings(keyFile);
  auto manifestBytes = readRequired(manifestFile, kManifestSizeLimit);
  if (!manifestBytes) return failed(err, manifestBytes.err.message);
  if (kindOf(manifestBytes.value) == documentKind::signatureDocument) {
    return usage(err,
                 manifestFile + " is a signature document, not a manifest: the manifest comes before the signature");
  }
  if (error refused = checkManifest(manifestBytes.value, key.value.Public)) {
    return failed(err, "refusing to sign " + manifestFile + ": " + refused.message);
  }
  if (error refused = checkReleaseText(manifestBytes.value)) {
    return failed(err, "refusing to sign " + manifestFile + ": " + refused.message);
  }
  if (error clash = outputIsNotAnInput(signatureFile, {keyFile, manifestFile})) return failed(err, clash.message);

  auto document = signatureDocument(key.value, manifestBytes.value);
  if (!document) return failed(err, document.err.message);
  if (error written = writeOutputFile(signatureFile, document.value, read.value.Force)) {
    return failed(err, written.message);
  }
  out +=
      "wrote " + signatureFile + ": Ed25519 signature of " + manifestFile + " by key " + key.value.Public.KeyID + "\n";
  return kExitOk;
}

// The key to verify with: a key file when the argument names an existing file, else the
// public key's base64.
result<trustedKeyMaterial> verificationKey(const std::string& argument) {
  if (!platform::queryStatus(argument)) return loadPublicKeyFile(argument);
  auto key = parsePublicKey(argument);
  if (!key) return {{}, fail("unusable public key, and no file of that name: " + argument)};
  return key;
}

// A key to verify with and where it came from.
struct givenKey {
  trustedKeyMaterial Key;
  std::string Source;
};

int verify(const words& args, std::string& out, std::string& err) {
  auto read = readWords(args, {.Key = keyOptions::repeated});
  if (!read) return usage(err, read.err.message);
  const words& keyFiles = read.value.KeyFiles;
  const words& files = read.value.Positional;
  if (files.size() != (keyFiles.empty() ? 3u : 2u)) return usage(err);
  const std::string& manifestFile = files[files.size() - 2];
  const std::string& signatureFile = files[files.size() - 1];

  std::vector<givenKey> given;
  if (keyFiles.empty()) {
    auto key = verificationKey(files[0]);
    if (!key) return failed(err, key.err.message);
    given.push_back({key.value, files[0]});
  }
  for (const std::string& keyFile : keyFiles) {
    auto key = loadPublicKeyFile(keyFile);
    if (!key) return failed(err, key.err.message);
    given.push_back({key.value, keyFile});
  }
  std::vector<trustedKeyMaterial> keys;
  for (const givenKey& g : given) keys.push_back(g.Key);

  for (const givenKey& g : given) err += privateKeyWarnings(g.Source);
  auto manifestBytes = readRequired(manifestFile, kManifestSizeLimit);
  if (!manifestBytes) return failed(err, manifestBytes.err.message);
  auto signatureBytes = readRequired(signatureFile, kSignatureSizeLimit);
  if (!signatureBytes) return failed(err, signatureBytes.err.message);

  const documentKind documentIs = kindOf(manifestBytes.value);
  const documentKind signatureIs = kindOf(signatureBytes.value);
  const bool manifestIsSignature = documentIs == documentKind::signatureDocument;
  const bool signatureIsManifest = signatureIs == documentKind::manifest || signatureIs == documentKind::patchList;
  const std::string signedName = signatureIs == documentKind::patchList ? "a patch list" : "a manifest";
  if (manifestIsSignature && signatureIsManifest) {
    return usage(err, "the manifest and the signature are swapped: " + manifestFile + " is a signature document and " +
                          signatureFile + " " + signedName);
  }
  if (manifestIsSignature) return usage(err, manifestFile + " is a signature document, not a manifest");
  if (signatureIsManifest) return usage(err, signatureFile + " is " + signedName + ", not a signature document");

  if (error other = checkSignatureKeyId(signatureBytes.value, keys)) {
    err += "signature rejected: " + signatureFile + ": " + other.message + "\n";
    return kExitFailed;
  }
  auto verified = verifySignature(manifestBytes.value, signatureBytes.value, keys);
  if (!verified) {
    err += "signature rejected: " + verified.err.message + "\n";
    return kExitFailed;
  }
  if (documentIs == documentKind::patchList) {
    if (error refused = checkPatchList(manifestBytes.value)) {
      err += "patch list rejected: " + manifestFile + ": " + refused.message + "\n";
      return kExitFailed;
    }
  } else if (error refused = checkManifest(manifestBytes.value, verified.value)) {
    err += "manifest rejected: " + manifestFile + ": " + refused.message + "\n";
    return kExitFailed;
  }
  if (keyFiles.empty()) {
    out += "signature OK\n";
  } else {
    const auto used = std::find_if(given.begin(), given.end(),
                                   [&](const givenKey& g) { return g.Key.KeyID == verified.value.KeyID; });
    out += "signature OK: key " + verified.value.KeyID + " (" + used->Source + ")\n";
  }
  return kExitOk;
}

int manifest(const words& args, std::string& out, std::string& err) {
  auto read = readWords(args, {.Force = true, .Key = keyOptions::one});
  if (!read) return usage(err, read.err.message);
  const commandWords& given = read.value;
  if (given.Positional.size() != 4) return usage(err);
  const std::string& release = given.Positional[0];
  const std::string& sequenceText = given.Positional[1];
  const std::string& directory = given.Positional[2];
  const std::string& outFile = given.Positional[3];

  if (trimSpace(release).empty()) return usage(err, "release must not be blank");
  if (hasControlCharacters(release)) return usage(err, kReleaseWithControlCharacters);
  manifestRequest request;
  request.Release = release;
  auto sequence = parseSequence(sequenceText);
  if (!sequence) return usage(err, sequence.err.message);
  request.Sequence = sequence.value;
  request.FilesDirectory = directory;

  if (!given.KeyFile.empty()) {
    auto key = loadKeyFile(given.KeyFile);
    if (!key) return failed(err, key.err.message);
    err += privateKeyWarnings(given.KeyFile);
    request.Key = key.value.Public;
  } else if (!given.KeyId.empty()) {
    if (!isKeyId(given.KeyId)) return usage(err, "--key-id must be 16 lowercase hexadecimal digits");
    request.Key.KeyID = given.KeyId;
  } else {
    request.Key = builtInKey();
  }

  words inputs;
  if (!given.KeyFile.empty()) inputs.push_back(given.KeyFile);
  for (std::string_view name : requiredTargets) inputs.push_back(platform::joinPath({directory, name}));
  if (error clash = outputIsNotAnInput(outFile, inputs)) return failed(err, clash.message);

  auto text = manifestText(request);
  if (!text) return failed(err, text.err.message);
  if (error written = writeOutputFile(outFile, text.value, given.Force)) return failed(err, written.message);
  out += "wrote " + outFile + ": release " + release + ", sequence " + std::to_string(request.Sequence) + ", key " +
         request.Key.KeyID + ", " + std::to_string(requiredTargets.size()) + " files\n";
  return kExitOk;
}

}  // namespace

int runSigner(const std::vector<std::string>& arguments, std::string& out, std::string& err) {
  if (arguments.empty()) return usage(err);
  const std::string& command = arguments[0];
  const words rest(arguments.begin() + 1, arguments.end());
  if (isHelp(command) || (!rest.empty() && (rest[0] == "-h" || rest[0] == "--help"))) {
    out += kSynopsis;
    out += kDetails;
    return kExitOk;
  }
  if (command == "keygen") return keygen(rest, out, err);
  if (command == "public-key") return publicKey(rest, out, err);
  if (command == "sign") return sign(rest, out, err);
  if (command == "verify") return verify(rest, out, err);
  if (command == "manifest") return manifest(rest, out, err);
  if (command == "publish") return publishCommand(rest, out, err);
  if (command == "refresh") return refreshCommand(rest, out, err);
  if (command == "rollout") return rolloutCommand(rest, out, err);
  if (command == "halt") return haltCommand(rest, out, err);
  if (command == "resume") return resumeCommand(rest, out, err);
  if (command == "revert") return revertCommand(rest, out, err);
  if (command == "advance") return advanceCommand(rest, out, err);
  return usage(err, "unknown command \"" + command + "\"");
}

}  // namespace updater::signer
