// The ownership rule on Windows: the entry's attributes (no reparse point, the kind asked
// for, a single name), its owner and its access control list, read through a handle
// that never follows a reparse point.
#include "launcher_platform/ownership.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "launcher_platform/wide_text_windows.h"

namespace updater::platform {
namespace {

// What another account must not be granted: writing or appending (for a folder, making
// entries in it), deleting it or its entries, changing its attributes, its permissions
// or its owner, and the generic rights that include any of these.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;

// An account as a person knows it, with its identifier and `more` in brackets:
// "Everyone (S-1-1-0, access 0x001301ff)", "NT AUTHORITY\ANONYMOUS LOGON (S-1-5-7)"; the
// identifier first when it has no name here.
std::string sidText(PSID sid, const std::string& more = "") {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  std::string identifier = narrowToUtf8(text);
  LocalFree(text);
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameLength = 256;
  DWORD domainLength = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use) || name[0] == L'\0') {
    return more.empty() ? identifier : identifier + " (" + more + ")";
  }
  const std::string shown = domain[0] == L'\0' ? narrowToUtf8(name) : narrowToUtf8(domain) + "\\" + narrowToUtf8(name);
  return shown + " (" + identifier + (more.empty() ? "" : ", " + more) + ")";
}

std::string hexMask(ACCESS_MASK mask) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(mask));
  return text;
}

// The user this process runs as, read once.
const std::vector<unsigned char>& processUser() {
  static const std::vector<unsigned char> user = [] {
    std::vector<unsigned char> buffer;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return buffer;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size > 0) {
      buffer.resize(size);
      if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) buffer.clear();
    }
    CloseHandle(token);
    return buffer;
  }();
  return user;
}

bool isProcessUser(PSID sid) {
  const auto& user = processUser();
  if (user.empty()) return false;
  return EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid) != FALSE;
}

bool isSid(PSID sid, const wchar_t* text) {
  PSID known = nullptr;
  if (!ConvertStringSidToSidW(text, &known)) return false;
  const bool same = EqualSid(sid, known) != FALSE;
  LocalFree(known);
  return same;
}

// The accounts that may own an install: the user, and the system's own accounts, which
// can change any file anyway.
bool isTrustedOwner(PSID sid) {
  return isProcessUser(sid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         IsWellKnownSid(sid, WinLocalSystemSid) ||
         isSid(sid, L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");  // TrustedInstaller
}

// Those, and the two that stand for whoever owns the entry.
bool mayChange(PSID sid) {
  return isTrustedOwner(sid) || IsWellKnownSid(sid, WinCreatorOwnerSid) || isSid(sid, L"S-1-3-4");  // OWNER RIGHTS
}

// The SID of an entry that grants access, or null for entries that grant nothing.
PSID grantedSid(const ACE_HEADER* header, ACCESS_MASK& mask) {
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      mask = ace->Mask;
      return const_cast<DWORD*>(&ace->SidStart);
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      auto* ace = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(header);
      mask = ace->Mask;
      // The two GUIDs are there only when their flags say so; the SID follows them.
      const auto* at = reinterpret_cast<const unsigned char*>(&ace->ObjectType);
      if ((ace->Flags & ACE_OBJECT_TYPE_PRESENT) != 0) at += sizeof(GUID);
      if ((ace->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0) at += sizeof(GUID);
      return const_cast<unsigned char*>(at);
    }
    default: return nullptr;
  }
}

error judgeSecurity(HANDLE entry, const std::string& shown) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code = GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, nullptr, &dacl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return fail("read the permissions of " + shown + ": " + systemErrorText(code));
  struct freeDescriptor {
    PSECURITY_DESCRIPTOR descriptor;
    ~freeDescriptor() { LocalFree(descriptor); }
  } const release{descriptor};

  if (owner == nullptr || !isTrustedOwner(owner)) {
    return fail(shown + " belongs to " + (owner == nullptr ? std::string("no account") : sidText(owner)) +
                ", not to this user, Administrators or SYSTEM");
  }
  if (dacl == nullptr) return fail(shown + " has no access control list: everyone may change it");
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* ace = nullptr;
    if (!GetAce(dacl, index, &ace))
      return fail("read the permissions of " + shown + ": " + systemErrorText(GetLastError()));
    ACCESS_MASK mask = 0;
    const PSID sid = grantedSid(static_cast<const ACE_HEADER*>(ace), mask);
    if (sid == nullptr || (mask & kChangingRights) == 0 || mayChange(sid)) continue;
    return fail(shown + " may be changed by " + sidText(sid, "access " + hexMask(mask)));
  }
  return ok();
}

// Whether the entry's access control list lets any other account in at all (or cannot
// be read, which counts as letting in).
bool grantsOthers(HANDLE entry) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(entry, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return true;
  }
  bool others = dacl == nullptr;
  for (DWORD index = 0; !others && index < dacl->AceCount; ++index) {
    void* ace = nullptr;
    ACCESS_MASK mask = 0;
    if (!GetAce(dacl, index, &ace)) {
      others = true;
      break;
    }
    const PSID sid = grantedSid(static_cast<const ACE_HEADER*>(ace), mask);
    others = sid != nullptr && mask != 0 && !mayChange(sid);
  }
  LocalFree(descriptor);
  return others;
}

// The attributes by the handle and by the name: not every file system that emulates
// Windows reports a link on a handle opened without following it.
error judgeEntry(HANDLE entry, const std::wstring& wide, const std::string& shown, entryKind kind) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(entry, &information)) {
    return fail("stat " + shown + ": " + systemErrorText(GetLastError()));
  }
  DWORD attributes = information.dwFileAttributes;
  if (!wide.empty()) {
    const DWORD byName = GetFileAttributesW(wide.c_str());
    if (byName != INVALID_FILE_ATTRIBUTES) attributes |= byName & FILE_ATTRIBUTE_REPARSE_POINT;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return fail(shown + " is a link, junction or other reparse point");
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (kind == entryKind::folder && !folder) return fail(shown + " is not a folder");
  if (kind == entryKind::file && (folder || GetFileType(entry) != FILE_TYPE_DISK))
    return fail(shown + " is not a regular file");
  if (kind == entryKind::file && information.nNumberOfLinks > 1) {
    return fail(shown + " has " + std::to_string(information.nNumberOfLinks) + " names (hard links)");
  }
  return judgeSecurity(entry, shown);
}

error checkAt(const std::string& path, entryKind kind) {
  std::wstring wide;
  if (const DWORD code = longPathForm(path, wide); code != ERROR_SUCCESS) {
    return fail("stat " + path + ": " + systemErrorText(code));
  }
  const HANDLE entry = CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (entry == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    error e = fail("stat " + path + ": " + systemErrorText(code));
    e.notFound = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
    return e;
  }
  const error judged = judgeEntry(entry, wide, path, kind);
  CloseHandle(entry);
  return judged;
}

}  // namespace

error checkOwnedEntry(const std::string& path, entryKind kind) { return checkAt(path, kind); }

error checkOwnedEntryIn(const folderHandle& folder, const std::string& name, entryKind kind) {
  return checkAt(folder.path + "\\" + name, kind);
}

error checkOwnedFolder(const folderHandle& folder) {
  std::wstring wide;
  (void)longPathForm(folder.path, wide);
  return judgeEntry(reinterpret_cast<HANDLE>(folder.native), wide, folder.path, entryKind::folder);
}

error checkOwnedFile(fileHandle file, const std::string& shown) {
  std::wstring wide;
  (void)longPathForm(shown, wide);
  return judgeEntry(reinterpret_cast<HANDLE>(file.native), wide, shown, entryKind::file);
}

error restrictToOwner(fileHandle file, const std::string& shown) {
  if (!grantsOthers(reinterpret_cast<HANDLE>(file.native))) return ok();
  // The owner, SYSTEM and Administrators with full access; protected, so that nothing is
  // inherited from the folder.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return fail("restrict " + shown + ": " + systemErrorText(GetLastError()));
  }
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  DWORD code = ERROR_SUCCESS;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    code = GetLastError();
  } else {
    code = SetSecurityInfo(reinterpret_cast<HANDLE>(file.native), SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                           nullptr);
  }
  LocalFree(descriptor);
  if (code != ERROR_SUCCESS) return fail("restrict " + shown + ": " + systemErrorText(code));
  return ok();
}

}  // namespace updater::platform
