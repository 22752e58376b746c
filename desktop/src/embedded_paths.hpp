#pragma once
// The files the program carries: the page, its 26 modules and its icons. The
// build refuses to produce a program without every one of them.

#include <array>
#include <string_view>

namespace kavelo::desktop {

inline constexpr std::array<std::string_view, 42> kEmbeddedPaths{
    "/index.html",
    "/styles.css",
    "/manifest.webmanifest",
    "/version.json",
    "/sw.js",
    "/app/actions.js",
    "/app/amis.js",
    "/app/auth.js",
    "/app/board.js",
    "/app/cockpit.js",
    "/app/config.js",
    "/app/daybar.js",
    "/app/decisions.js",
    "/app/dialogs.js",
    "/app/editor.js",
    "/app/focus.js",
    "/app/hud.js",
    "/app/links.js",
    "/app/main.js",
    "/app/measure.js",
    "/app/profile.js",
    "/app/report.js",
    "/app/resume.js",
    "/app/settings.js",
    "/app/store.js",
    "/app/supa.js",
    "/app/sync.js",
    "/app/timeline.js",
    "/app/util.js",
    "/app/vision.js",
    "/app/youtube.js",
    "/icons/favicon.ico",
    "/icons/icon-16.png",
    "/icons/icon-32.png",
    "/icons/icon-48.png",
    "/icons/icon-64.png",
    "/icons/icon-128.png",
    "/icons/icon-180.png",
    "/icons/icon-192.png",
    "/icons/icon-256.png",
    "/icons/icon-512.png",
    "/icons/icon-maskable-512.png",
};

}  // namespace kavelo::desktop
