// wait-drawn TITLE [TIMEOUT_MS] [SETTLE_MS]: waits for a mapped window named TITLE whose
// top strip is drawn (not one flat colour: the page's header bar) and then
// stays the same for SETTLE_MS (1500 by default): the header first appears from the page's
// markup, and changes once more when its script has rendered (the date).
// Prints the milliseconds from its own start to that last change, and the
// window's id. The benchmark starts it just before the program it times.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

bool titled(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    const bool same = title == name;
    XFree(name);
    if (same) return true;
  }
  // Chromium names its windows in UTF-8 only.
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* value = nullptr;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &value) == Success && value) {
    const bool same = title == reinterpret_cast<char*>(value);
    XFree(value);
    return same;
  }
  return false;
}

Window find(Display* display, Window under, const std::string& title) {
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = count; i-- > 0 && !found;) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && titled(display, children[i], title)) {
      found = children[i];
    } else {
      found = find(display, children[i], title);
    }
  }
  if (children) XFree(children);
  return found;
}

// How long the drawn strip must stay unchanged to count as final, unless told.
constexpr long kSettledMs = 1500;

// A digest of the strip, or 0 while it is still one flat colour.
std::uint64_t top_strip(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.width < 200) return 0;
  const int width = std::min(attributes.width, 1440);
  XImage* image = XGetImage(display, window, 0, 0, width, 44, AllPlanes, ZPixmap);
  if (!image) return 0;
  const unsigned long first = XGetPixel(image, 0, 0);
  int different = 0;
  std::uint64_t digest = 0xcbf29ce484222325ULL;
  for (int y = 0; y < 44; y += 2) {
    for (int x = 0; x < width; x += 2) {
      const unsigned long pixel = XGetPixel(image, x, y);
      different += pixel != first;
      digest = (digest ^ pixel) * 0x100000001b3ULL;
    }
  }
  XDestroyImage(image);
  return different > 200 ? digest | 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  if (argc < 2) {
    std::cerr << "usage : wait-drawn TITRE [DÉLAI_MS] [STABLE_MS]\n";
    return 2;
  }
  const std::string title = argv[1];
  const auto limit = std::chrono::milliseconds(argc > 2 ? std::atol(argv[2]) : 60000);
  const auto settled = std::chrono::milliseconds(argc > 3 ? std::atol(argv[3]) : kSettledMs);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::cerr << "wait-drawn : pas d'affichage\n";
    return 1;
  }
  // Windows come and go while we look: a vanished one is no reason to stop.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::uint64_t last = 0;
  auto changed_at = start;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start > limit) {
      std::cerr << "wait-drawn : rien de dessiné sous « " << title << " »\n";
      return 1;
    }
    const Window window = find(display, DefaultRootWindow(display), title);
    const std::uint64_t strip = window ? top_strip(display, window) : 0;
    if (strip != last) {
      last = strip;
      changed_at = now;
    } else if (strip && now - changed_at >= settled) {
      std::cout << std::chrono::duration_cast<std::chrono::milliseconds>(changed_at - start).count()
                << ' ' << window << std::endl;
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
