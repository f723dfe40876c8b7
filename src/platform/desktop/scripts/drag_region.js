// Window moves from the page's drag regions, injected by the desktop host after the bridge. A
// primary-button press inside an element marked with the attribute data-drag-region starts a
// native window move, unless the nearest marked element says data-drag-region="false" (the
// buttons inside a marked bar opt out that way).
(() => {
  'use strict';
  document.addEventListener(
      'mousedown',
      (event) => {
        if (event.button !== 0 || !(event.target instanceof Element)) {
          return;
        }
        const marked = event.target.closest('[data-drag-region]');
        if (marked === null || marked.getAttribute('data-drag-region') === 'false') {
          return;
        }
        event.preventDefault();
        globalThis.__tessaline.startDragging().catch(() => {});
      },
      true,
  );
})();
