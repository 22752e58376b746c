#include "app_config.hpp"

#include "openings.hpp"

namespace kavelo::desktop {

std::string bridge_script(const Metadata& metadata, std::string_view platform) {
  // Frozen and not writable: a page script cannot remove the marks the gate
  // relies on, nor pretend to another version.
  std::string script =
      "(() => {\n"
      "  const mark = (name, value) => Object.defineProperty(window, name, {\n"
      "    value: Object.freeze(value), enumerable: false, writable: false, configurable: false });\n"
      "  mark('__KAVELO_HOTE__', { plateforme: '";
  script += platform;
  script += "', version: '";
  script += metadata.version;
  script +=
      "' });\n"
      "  mark('__KAVELO_PONT__', {});\n"
      "})();\n";
  return script;
}

std::string window_names_script(std::string_view channel) {
  std::string script = R"js((() => {
  const channel = window.webkit?.messageHandlers?.[')js";
  script += channel;
  script += R"js('];
  if (!channel) return;
  const open = window.open;
  const opener = {
    open(url = '', target = '_blank', features = '') {
      let address = '';
      try {
        address = url === '' || url === undefined || url === null ? '' : new URL(String(url), document.baseURI).href;
      } catch {
        address = String(url);
      }
      const name = target === undefined || target === null || target === '' ? '_blank' : String(target);
      try {
        channel.postMessage({ name, url: address });
      } catch {
        // the host then treats the window as unnamed
      }
      return open.call(this, url, target, features);
    },
  };
  Object.defineProperty(window, 'open', { value: opener.open, writable: true, configurable: true, enumerable: true });
})();
)js";
  return script;
}

std::string picture_in_picture_script() {
  // A second request closes the first window, as in chromium; the window's
  // "pagehide" comes from the web view itself when the window closes, by
  // the page, by the window manager or because this page goes away.
  std::string script = R"js((() => {
  if ('documentPictureInPicture' in window) return;
  const PREFIX = ')js";
  script += kHudWindowPrefix;
  script += R"js(';
  let opened = 0;
  /** @type {Window | null} */
  let current = null;
  const live = () => (current && !current.closed ? current : null);

  class DocumentPictureInPictureEvent extends Event {
    constructor(type, init) {
      super(type, init);
      Object.defineProperty(this, 'window', { value: init.window, enumerable: true });
    }
  }
  class DocumentPictureInPicture extends EventTarget {
    get window() { return live(); }
    requestWindow(options = {}) {
      const size = (name) => {
        const value = options[name];
        if (value === undefined) return 0;
        const number = Math.round(Number(value));
        if (!Number.isFinite(number) || number < 0) throw new RangeError(`${name} must be a positive number`);
        return number;
      };
      let width;
      let height;
      try {
        width = size('width');
        height = size('height');
      } catch (error) {
        return Promise.reject(error);
      }
      live()?.close();
      const features = ['popup=yes', width && `width=${width}`, height && `height=${height}`].filter(Boolean);
      opened += 1;
      const pip = window.open('', PREFIX + opened, features.join(','));
      if (!pip) {
        return Promise.reject(new DOMException('The window could not be opened.', 'NotAllowedError'));
      }
      current = pip;
      pip.addEventListener('pagehide', () => { if (current === pip) current = null; });
      this.dispatchEvent(new DocumentPictureInPictureEvent('enter', { window: pip }));
      return Promise.resolve(pip);
    }
  }
  let onenter = null;
  Object.defineProperty(DocumentPictureInPicture.prototype, 'onenter', {
    get() { return onenter; },
    set(handler) {
      if (onenter) this.removeEventListener('enter', onenter);
      onenter = typeof handler === 'function' ? handler : null;
      if (onenter) this.addEventListener('enter', onenter);
    },
  });
  const facility = new DocumentPictureInPicture();
  Object.defineProperty(window, 'DocumentPictureInPicture', { value: DocumentPictureInPicture, configurable: true, writable: true });
  Object.defineProperty(window, 'DocumentPictureInPictureEvent', { value: DocumentPictureInPictureEvent, configurable: true, writable: true });
  Object.defineProperty(window, 'documentPictureInPicture', { value: facility, enumerable: true, configurable: true });
  // The floating window belongs to this document, as in chromium: it goes
  // when the page is reloaded or closed.
  window.addEventListener('pagehide', () => live()?.close());
})();
)js";
  return script;
}

AppConfig application_config(std::string_view platform) {
  AppConfig config;
  config.windows = {
      WindowSpec{
          .label = "main",
          .path = "index.html",
          .title = "KAVELO",
          .position = std::nullopt,
          .size = {1440, 900},
          .minimum = Size{900, 600},
          .theme = FrameTheme::Dark,
          .primary = true,
      },
  };
  config.bridge_script = bridge_script(config.metadata, platform);
  config.window_names_script = window_names_script(kWindowChannel);
  config.picture_in_picture_script = picture_in_picture_script();
  return config;
}

}  // namespace kavelo::desktop
