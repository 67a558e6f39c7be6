/*
 * Turns a list of words into one of four commands and reports through two strings and an exit
 * status, without touching the standard streams. `runSigner` picks the command and passes on the
 * remaining words. Each command checks its word count first, then loads its inputs, and writes its
 * output file only when all earlier steps have succeeded. Command lines that cannot be used end in
 * `usage`, failures during the work in `failed`, and a refused signature has a message of its own.
 */
#include "update_signer/commands.h"

#include "common/text.h"
#include "platform/files.h"
#include "trust/signature.h"
#include "trust/trusted_key.h"
#include "update_signer/key_file.h"
#include "update_signer/key_material.h"
#include "update_signer/manifest_writer.h"
#include "update_signer/output_files.h"
#include "update_signer/signature_writer.h"

namespace updater::signer {

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  update_signer keygen <private-key-file>\n"
    "  update_signer sign <private-key-file> <manifest-file> <signature-out-file>\n"
    "  update_signer verify <public-key-base64> <manifest-file> <signature-file>\n"
    "  update_signer manifest [--key-file <private-key-file> | --key-id <16 hex digits>]\n"
    "                         <release> <sequence> <launcher-files-dir> <manifest-out-file>\n";

using words = std::vector<std::string>;

// The reason goes before the usage text, so the first line of the error says what was wrong.
int usage(std::string& err, const std::string& reason = {}) {
  if (!reason.empty()) err += "update_signer: " + reason + "\n";
  err += kUsage;
  return kExitUsage;
}

int failed(std::string& err, const std::string& message) {
  err += "update_signer: " + message + "\n";
  return kExitFailed;
}

int keygen(const words& args, std::string& out, std::string& err) {
  if (args.size() != 1) return usage(err);
  auto key = generateSigningKey();
  if (!key) return failed(err, key.err.message);
  // The file is written before anything is printed, so a key that could not be stored, for
  // instance because the file exists, never has its definitions shown.
  if (error written = writeKeyFile(args[0], key.value)) return failed(err, written.message);
  out += trustedKeyDefinitions(key.value.Public);
  return kExitOk;
}

int sign(const words& args, std::string& err) {
  if (args.size() != 3) return usage(err);
  auto key = loadKeyFile(args[0]);
  if (!key) return failed(err, key.err.message);
  auto manifestBytes = platform::readWholeFile(args[1]);
  if (!manifestBytes) return failed(err, manifestBytes.err.message);
  // An empty manifest is read without error, so it has to be refused here before it gets signed.
  if (manifestBytes.value.empty()) return failed(err, "empty file: " + args[1]);
  auto document = signatureDocument(key.value, manifestBytes.value);
  if (!document) return failed(err, document.err.message);
  if (error written = writeOutputFile(args[2], document.value)) return failed(err, written.message);
  return kExitOk;
}

int verify(const words& args, std::string& out, std::string& err) {
  if (args.size() != 3) return usage(err);
  // The key is checked before any file is read, so a malformed key is reported as such and not as
  // a rejected signature.
  auto key = parsePublicKey(args[0]);
  if (!key) return failed(err, key.err.message);
  auto manifestBytes = platform::readWholeFile(args[1]);
  if (!manifestBytes) return failed(err, manifestBytes.err.message);
  auto signatureBytes = platform::readWholeFile(args[2]);
  if (!signatureBytes) return failed(err, signatureBytes.err.message);
  // An `error` is true when it holds a failure. This message leaves out the "update_signer: "
  // prefix, which sets a rejection apart from a key or file problem with the same status.
  if (error rejected = verifySignature(manifestBytes.value, signatureBytes.value, key.value)) {
    err += "signature rejected: " + rejected.message + "\n";
    return kExitFailed;
  }
  out += "signature OK\n";
  return kExitOk;
}

int manifest(const words& args, std::string& err) {
  std::string keyFile;
  std::string keyId;
  std::size_t next = 0;
  // Options are read only while words begin with "--". A bare "--" ends them, so a release name
  // that itself starts with "--" can follow it.
  while (next < args.size() && args[next].rfind("--", 0) == 0) {
    const std::string& option = args[next];
    if (option == "--") {
      ++next;
      break;
    }
    // The test on `next + 1` also keeps `next` from passing the end, which the unsigned
    // subtraction after the loop depends on.
    if ((option != "--key-file" && option != "--key-id") || next + 1 >= args.size()) return usage(err);
    // Giving the same option twice is refused here too.
    if (!keyFile.empty() || !keyId.empty()) return usage(err, "give at most one of --key-file and --key-id");
    // An empty value would look like an option never given, and the command would silently fall
    // back to the built-in key.
    if (args[next + 1].empty()) return usage(err, option + " needs a value");
    (option == "--key-file" ? keyFile : keyId) = args[next + 1];
    next += 2;
  }
  if (args.size() - next != 4) return usage(err);
  const std::string& release = args[next];
  const std::string& sequenceText = args[next + 1];
  const std::string& directory = args[next + 2];
  const std::string& outFile = args[next + 3];

  // Trimming serves only this test; the release is stored with its blanks as typed.
  if (trimSpace(release).empty()) return usage(err, "release must not be blank");
  manifestRequest request;
  request.Release = release;
  auto sequence = parseSequence(sequenceText);
  if (!sequence) return usage(err, sequence.err.message);
  request.Sequence = sequence.value;
  request.FilesDirectory = directory;

  if (!keyFile.empty()) {
    // The private half is needed only to prove that the file's parts agree. Just `Public` is kept,
    // and `key` wipes its seed when this block ends.
    auto key = loadKeyFile(keyFile);
    if (!key) return failed(err, key.err.message);
    request.Key = key.value.Public;
  } else if (!keyId.empty()) {
    if (!isKeyId(keyId)) return usage(err, "--key-id must be 16 lowercase hexadecimal digits");
    // Only the id is set; the other fields of the key keep their defaults.
    request.Key.KeyID = keyId;
  } else {
    request.Key = builtInKey();
  }

  auto text = manifestText(request);
  if (!text) return failed(err, text.err.message);
  if (error written = writeOutputFile(outFile, text.value)) return failed(err, written.message);
  return kExitOk;
}

}  // namespace

int runSigner(const std::vector<std::string>& arguments, std::string& out, std::string& err) {
  if (arguments.empty()) return usage(err);
  const std::string& command = arguments[0];
  // Skipping the first word is valid because the empty list has already been turned away.
  const words rest(arguments.begin() + 1, arguments.end());
  if (command == "keygen") return keygen(rest, out, err);
  if (command == "sign") return sign(rest, err);
  if (command == "verify") return verify(rest, out, err);
  if (command == "manifest") return manifest(rest, err);
  return usage(err, "unknown command \"" + command + "\"");
}

}  // namespace updater::signer
