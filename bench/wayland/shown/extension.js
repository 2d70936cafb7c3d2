// For bench/wayland on GNOME Shell: logs "kadrix-bench shown PID MONOTONIC_US" when a
// window's first frame is on the screen (the shell's log is the session's stderr).
// With KADRIX_ANIMATIONS=1 in the shell's environment it lifts the shell's inhibition
// of animations on software rendering, as a GPU desktop has them.
const { GLib, St } = imports.gi;

let created = 0;
let uninhibited = false;

function init() {}

function enable() {
  if (GLib.getenv('KADRIX_ANIMATIONS') === '1') {
    St.Settings.get().uninhibit_animations();
    uninhibited = true;
  }
  log(`kadrix-bench animations ${St.Settings.get().enable_animations}`);
  created = global.display.connect('window-created', (_display, window) => {
    const actor = window.get_compositor_private();
    if (!actor)
      return;
    actor.connect('first-frame', () => {
      log(`kadrix-bench shown ${window.get_pid()} ${GLib.get_monotonic_time()}`);
    });
  });
}

function disable() {
  if (uninhibited)
    St.Settings.get().inhibit_animations();
  uninhibited = false;
  if (created)
    global.display.disconnect(created);
  created = 0;
}
