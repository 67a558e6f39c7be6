// The address rules of the fetch library: what it accepts, where plain http may go, and
// how a redirect's location is read.
#include <gtest/gtest.h>

#include "url.h"

namespace launcher_fetch::detail {
namespace {

TEST(WebAddress, ReadsHttpAndHttpsAddressesAndRefusesEverythingElse) {
  struct addressCase {
    const char* text;
    const char* canonical;  // nullptr: refused
    bool loopback;
  };
  const addressCase cases[] = {
      {"https://Updates.Example.org/site", "https://updates.example.org/site", false},
      {"HTTPS://updates.example.org:443/a?b=c#part", "https://updates.example.org/a?b=c", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", true},
      {"http://127.1.2.3/x", "http://127.1.2.3/x", true},
      {"http://localhost:81/x", "http://localhost:81/x", true},
      {"http://[::1]:8080/x", "http://[::1]:8080/x", true},
      {"http://128.0.0.1/x", "http://128.0.0.1/x", false},
      {"http://127.0.0.1.example.org/x", "http://127.0.0.1.example.org/x", false},
      {"http://localhost.example.org/x", "http://localhost.example.org/x", false},
      {"ftp://updates.example.org/x", nullptr, false},
      {"updates.example.org/x", nullptr, false},
      {"https://user:secret@updates.example.org/x", nullptr, false},
      {"https://updates.example.org:0/x", nullptr, false},
      {"https://updates.example.org:65536/x", nullptr, false},
      {"https://updates.example.org:/x", nullptr, false},
      {"https:///x", nullptr, false},
      {"https://updates.example.org/a b", nullptr, false},
      {"https://[::1/x", nullptr, false},
  };
  for (const addressCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseWebAddress(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(parsed);
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.err.message;
    EXPECT_EQ(parsed.value.text(), c.canonical);
    EXPECT_EQ(parsed.value.Loopback, c.loopback);
  }
}

TEST(WebAddress, PlainHttpOnlyToLoopbackUnlessTheCallerAllowsIt) {
  const auto allowed = [](const char* text, bool optIn) {
    return !checkTransportPolicy(parseWebAddress(text).value, optIn);
  };
  EXPECT_TRUE(allowed("https://updates.example.org/", false));
  EXPECT_TRUE(allowed("http://127.0.0.1:8080/", false));
  EXPECT_TRUE(allowed("http://[::1]/", false));
  EXPECT_FALSE(allowed("http://updates.example.org/", false));
  EXPECT_FALSE(allowed("http://10.0.0.1/", false));
  EXPECT_TRUE(allowed("http://updates.example.org/", true));
}

TEST(WebAddress, RedirectLocationsAreReadAgainstTheAskedAddress) {
  const webAddress from = parseWebAddress("https://a.example.org:8443/site/stable/latest.json").value;
  const std::pair<const char*, const char*> cases[] = {
      {"https://b.example.org/x", "https://b.example.org/x"},
      {"//b.example.org/x", "https://b.example.org/x"},
      {"/mirror/latest.json", "https://a.example.org:8443/mirror/latest.json"},
      {"other.json", "https://a.example.org:8443/site/stable/other.json"},
      {"../beta/latest.json?v=2", "https://a.example.org:8443/site/beta/latest.json?v=2"},
      {"../../../../x", "https://a.example.org:8443/x"},
      {"./x/./y", "https://a.example.org:8443/site/stable/x/y"},
  };
  for (const auto& [location, expected] : cases) {
    auto resolved = resolveRedirect(from, location);
    ASSERT_TRUE(resolved) << location << ": " << resolved.err.message;
    EXPECT_EQ(resolved.value.text(), expected) << location;
  }
  EXPECT_FALSE(resolveRedirect(from, ""));
}

TEST(WebAddress, PathsAreJoinedAndNamesEncoded) {
  const webAddress feed = parseWebAddress("https://a.example.org/site?token=1").value;
  EXPECT_EQ(appendPath(feed, "stable/latest.json"), "https://a.example.org/site/stable/latest.json");
  EXPECT_EQ(appendPath(parseWebAddress("https://a.example.org/").value, "x"), "https://a.example.org/x");
  EXPECT_EQ(folderOf(parseWebAddress("https://a.example.org/s/7/manifest.json?q").value), "/s/7/");
  EXPECT_EQ(encodePathElement("qel_vyn core~1.exe"), "qel_vyn%20core~1.exe");
  EXPECT_EQ(encodePathElement("a/b?c#%"), "a%2Fb%3Fc%23%25");
}

}  // namespace
}  // namespace launcher_fetch::detail
