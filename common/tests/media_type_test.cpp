/*
 * Checks from a table of paths which media type media_type_for gives for a file to be served. Each
 * row runs as its own test, named by case_name from the path and the row index.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "kavelo/web/media_type.hpp"
#include "support/case_name.hpp"

namespace {

struct TypeCase {
  const char* path;
  const char* expected;
};

// Failures and test listings show the case in words, not its bytes.
void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.path << " -> " << c.expected; }

class MediaTypeFor : public testing::TestWithParam<TypeCase> {};

TEST_P(MediaTypeFor, FollowsTheExtension) {
  EXPECT_EQ(kavelo::web::media_type_for(GetParam().path), GetParam().expected);
}

// Case is ignored, as in "/photo.JPG". A dot in a folder name does not count, so "/app.v2/readme"
// has no extension. Neither does a name whose only dot comes first or last, such as "/.htaccess"
// or "/trailing.". These and unknown extensions get application/octet-stream. The text types, JSON
// and the manifest carry a utf-8 charset, while images, the SVG included, and fonts do not.
INSTANTIATE_TEST_SUITE_P(
    Table, MediaTypeFor,
    testing::Values(
        TypeCase{"index.html", "text/html; charset=utf-8"},
        TypeCase{"/styles.css", "text/css; charset=utf-8"},
        TypeCase{"/app/main.js", "text/javascript; charset=utf-8"},
        TypeCase{"/sw.mjs", "text/javascript; charset=utf-8"},
        TypeCase{"/version.json", "application/json; charset=utf-8"},
        TypeCase{"/manifest.webmanifest", "application/manifest+json; charset=utf-8"},
        TypeCase{"/icons/icon-192.png", "image/png"},
        TypeCase{"/icons/favicon.ico", "image/x-icon"},
        TypeCase{"/icons/source.svg", "image/svg+xml"},
        TypeCase{"/photo.webp", "image/webp"},
        TypeCase{"/photo.JPG", "image/jpeg"},
        TypeCase{"/photo.jpeg", "image/jpeg"},
        TypeCase{"/fonts/inter.woff2", "font/woff2"},
        TypeCase{"/robots.txt", "text/plain; charset=utf-8"},
        TypeCase{"/INDEX.HTML", "text/html; charset=utf-8"},
        TypeCase{"/KAVELO-setup.exe", "application/vnd.microsoft.portable-executable"},
        TypeCase{"/archive.tar.gz", "application/octet-stream"},
        TypeCase{"/Makefile", "application/octet-stream"},
        TypeCase{"/.htaccess", "application/octet-stream"},
        TypeCase{"/app.v2/readme", "application/octet-stream"},
        TypeCase{"/trailing.", "application/octet-stream"}),
    [](const auto& info) { return kavelo::testing::case_name(info.param.path, info.index); });

}  // namespace
