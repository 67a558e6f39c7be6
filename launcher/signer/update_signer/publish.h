// Publishing a signed release to a folder that any static web server, object store or
// CDN can serve, and keeping its channel's pointer fresh:
//
//   <site>/<channel>/<sequence>/manifest.json, manifest.sig, files/<name>   never changed
//   <site>/<channel>/latest.json, latest.sig                               the signed pointer
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_platform/error.h"

namespace updater::signer {

// The commands; `arguments` are the words after the command's name. Exit statuses as the
// signer's others: 0 done, 1 refused or failed, 2 command line not accepted.
int publishCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err);
int refreshCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err);
// Publishes the files of an earlier release again, under a new manifest and signature of
// a sequence above every one the channel holds, and points the channel at it.
int revertCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err);

}  // namespace updater::signer
