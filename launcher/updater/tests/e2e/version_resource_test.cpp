// The version resource of each Windows program, read the way file properties, software
// inventories and crash reports read it: GetFileVersionInfoW and VerQueryValueW.
#ifdef _WIN32

#include <windows.h>

#include <set>

#include "e2e/e2e_support.h"
#include "launcher_platform/wide_text_windows.h"

namespace updater::testing {
namespace {

// One string of the English (United States), UTF-16 block; empty when it is missing.
std::wstring versionString(const std::vector<char>& data, const wchar_t* name) {
  // VerQueryValueW sets this to a place inside data and copies nothing, so data must stay alive
  // until the text is built from it.
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(data.data(), query.c_str(), &value, &length) || value == nullptr) return {};
  // For strings the length is in characters and includes the closing zero. The copy drops trailing
  // zeros, or a comparison with a plain literal would fail.
  std::wstring text(static_cast<const wchar_t*>(value), length);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

TEST(WindowsPrograms, EachCarriesTheVersionAndTheBuildIdentity) {
  // The same identity that the updater prints in its report, widened because the resource holds
  // UTF-16.
  const std::wstring identity = platform::widenUtf8(kIdentity);
  std::set<std::wstring> descriptions;
  for (const char* name : {"qel_vyn_updater", "update_signer", "test_launcher"}) {
    SCOPED_TRACE(name);
    const std::wstring path = platform::widenUtf8(programPath(name));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    // A size of 0 is how the call reports failure, so the loop must not go on to read a block.
    ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Checked before any field is read, so that a shorter block is not read past its end.
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // 0.8.0.47: the high words hold the first and third numbers.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000008u);
    // The low word 0x2F is 47, the fourth number; the 8 above is the second.
    EXPECT_EQ(fixed->dwFileVersionLS, 0x0000002Fu);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000008u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x0000002Fu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    EXPECT_TRUE(versionString(data, L"FileVersion") == L"0.8.0.47");
    EXPECT_TRUE(versionString(data, L"ProductVersion") == L"0.8.0.47");
    EXPECT_TRUE(versionString(data, L"Comments") == identity);
    EXPECT_TRUE(versionString(data, L"ProductName") == L"QEL VYN");
    EXPECT_TRUE(versionString(data, L"CompanyName") == L"QEL VYN");
    EXPECT_TRUE(versionString(data, L"OriginalFilename") == platform::widenUtf8(std::string(name) + ".exe"));
    const std::wstring description = versionString(data, L"FileDescription");
    EXPECT_FALSE(description.empty());
    // insert() reports false for a text already in the set, so two programs sharing a description
    // fail here.
    EXPECT_TRUE(descriptions.insert(description).second) << "each program describes itself";
  }
}

}  // namespace
}  // namespace updater::testing

#endif
