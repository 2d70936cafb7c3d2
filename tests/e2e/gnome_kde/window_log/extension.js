// For the GNOME end-to-end case: logs each window's life in the shell's log (the
// session's compositor.log), so that a failing step shows where every window was:
// "kadrix-e2e window ID pid PID EVENT monitor M X,Y WxH fullscreen F title T".
// And "kadrix-e2e screenshot-ui true|false" as GNOME's own screenshot UI opens or closes.
const Main = imports.ui.main;

let created = 0;
let screenshotUi = 0;

function describe(window, event) {
  const r = window.get_frame_rect();
  log(`kadrix-e2e window ${window.get_id()} pid ${window.get_pid()} ${event} ` +
      `monitor ${window.get_monitor()} ${r.x},${r.y} ${r.width}x${r.height} ` +
      `fullscreen ${window.is_fullscreen()} title ${window.get_title()}`);
}

function init() {}

function enable() {
  if (Main.screenshotUI) {
    screenshotUi = Main.screenshotUI.connect('notify::visible',
      () => log(`kadrix-e2e screenshot-ui ${Main.screenshotUI.visible}`));
  }
  created = global.display.connect('window-created', (_display, window) => {
    describe(window, 'created');
    const actor = window.get_compositor_private();
    if (actor)
      actor.connect('first-frame', () => describe(window, 'first-frame'));
    window.connect('position-changed', () => describe(window, 'moved'));
    window.connect('size-changed', () => describe(window, 'resized'));
    window.connect('unmanaged', () => describe(window, 'gone'));
  });
}

function disable() {
  if (screenshotUi)
    Main.screenshotUI.disconnect(screenshotUi);
  screenshotUi = 0;
  if (created)
    global.display.disconnect(created);
  created = 0;
}
