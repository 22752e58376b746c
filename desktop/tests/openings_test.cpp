#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "openings.hpp"
#include "support/case_name.hpp"

namespace {

using kavelo::desktop::Opening;
using kavelo::desktop::opening_for;

struct Case {
  const char* name;
  const char* uri;
  Opening expected;
};

// Failures name the case in words, not as the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << "[" << c.name << "] " << c.uri << " -> " << to_string(c.expected);
}

class OpeningFor : public ::testing::TestWithParam<Case> {};

TEST_P(OpeningFor, SendsEachWindowWhereItBelongs) {
  const auto& c = GetParam();
  EXPECT_EQ(opening_for(c.name, c.uri), c.expected)
      << "name [" << c.name << "] uri [" << c.uri << "] gave " << to_string(opening_for(c.name, c.uri));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, OpeningFor,
    ::testing::Values(
        // The floating HUD: only the empty document the page writes into.
        Case{"__kavelo_hud__1", "", Opening::Hud},
        Case{"__kavelo_hud__2", "about:blank", Opening::Hud},
        Case{"__kavelo_hud__3", "https://example.com/", Opening::Refused},
        Case{"__kavelo_hud__4", "http://kavelo.localhost/index.html", Opening::Refused},
        // Tools in windows of their own, whatever site they show.
        Case{"kavelo_l42", "https://excalidraw.com/", Opening::Tool},
        Case{"kavelo_l42", "http://intranet.example/outil", Opening::Tool},
        Case{"kavelo_l42", "HTTPS://Example.com/", Opening::Tool},
        Case{"kavelo_l42", "file:///etc/passwd", Opening::Refused},
        Case{"kavelo_l42", "javascript:alert(1)", Opening::Refused},
        Case{"kavelo_l42", "", Opening::Refused},
        // Links for the person's browser: a new unnamed context.
        Case{"_blank", "https://example.com/article", Opening::Browser},
        Case{"", "http://example.com/", Opening::Browser},
        Case{"_blank", "https://kavelo.localhost.example.com/", Opening::Browser},
        Case{"kavelo_", "https://example.com/", Opening::Browser},
        Case{"autre", "https://example.com/", Opening::Browser},
        // Never handed to anything: other schemes.
        Case{"_blank", "file:///home/moi/.ssh/id_rsa", Opening::Refused},
        Case{"_blank", "javascript:alert(1)", Opening::Refused},
        Case{"_blank", "data:text/html,<script>alert(1)</script>", Opening::Refused},
        Case{"_blank", "mailto:moi@example.com", Opening::Refused},
        Case{"_blank", "steam://run/1", Opening::Refused},
        Case{"_blank", "httpx://example.com/", Opening::Refused},
        Case{"_blank", "//example.com/", Opening::Refused},
        // The program's own pages stay in the program.
        Case{"_blank", "http://kavelo.localhost/index.html?v=week", Opening::Popup},
        Case{"_blank", "http://KAVELO.localhost:80/", Opening::Popup},
        Case{"", "", Opening::Popup},
        Case{"_blank", "about:blank", Opening::Popup}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return kavelo::testing::case_name(std::string(info.param.name) + " " + info.param.uri, info.index);
    });

TEST(HostOfAddress, NamesTheSiteWithoutPortCredentialsOrPath) {
  using kavelo::desktop::host_of_address;
  EXPECT_EQ(host_of_address("https://Excalidraw.com/#room=1"), "excalidraw.com");
  EXPECT_EQ(host_of_address("http://moi:secret@example.com:8080/x?y"), "example.com");
  EXPECT_EQ(host_of_address("https://[::1]:8443/"), "[::1]");
  EXPECT_EQ(host_of_address("https://example.com?q=1"), "example.com");
  EXPECT_EQ(host_of_address("file:///etc/passwd"), "");
  EXPECT_EQ(host_of_address("https:example.com"), "");
  EXPECT_EQ(host_of_address(""), "");
}

}  // namespace
