// Injected by the desktop program into its own pages before their scripts,
// where the web view lacks Document Picture-in-Picture (WebKitGTK): a
// `documentPictureInPicture` object with the standard interface, whose
// windows the host makes small windows kept above the others, so the page's
// HUD code is the same everywhere. The build carries this file as it is
// (picture_in_picture_script()).
//
// A second request closes the first window, as in chromium; the window's
// "pagehide" comes from the web view itself when the window closes, by the
// page, by the window manager or because this page goes away.
(() => {
  if ('documentPictureInPicture' in window) return;
  // The host tells the HUD's windows by this prefix of their name
  // (kHudWindowPrefix, openings.hpp; the build fails when they differ).
  const PREFIX = '__kavelo_hud__';
  let opened = 0;
  /** @type {Window | null} */
  let current = null;
  const live = () => (current && !current.closed ? current : null);

  class DocumentPictureInPictureEvent extends Event {
    /**
     * @param {string} type
     * @param {EventInit & { window: Window }} init
     */
    constructor(type, init) {
      super(type, init);
      Object.defineProperty(this, 'window', { value: init.window, enumerable: true });
    }
  }
  class DocumentPictureInPicture extends EventTarget {
    get window() { return live(); }
    /**
     * @param {{ width?: number, height?: number }} [options]
     * @returns {Promise<Window>}
     */
    requestWindow(options = {}) {
      /** @param {'width' | 'height'} name */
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
  /** @type {EventListener | null} */
  let onenter = null;
  Object.defineProperty(DocumentPictureInPicture.prototype, 'onenter', {
    get() { return onenter; },
    /**
     * @this {EventTarget}
     * @param {EventListener | null} handler anything else the page assigns clears it
     */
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
