// Animations as on a desktop with a GPU: GNOME Shell inhibits them when it renders in
// software (the headless shell of the tests and the benchmark), and so skips, among
// others, the flash after a screenshot, which the screenshot portal's answer waits for.
// This lifts that inhibition; org.gnome.desktop.interface enable-animations still
// decides. Logs "kadrix-animations enabled true|false" at start and on each change.
const { St } = imports.gi;

let lifted = null;  // how the inhibition was lifted: 'force' or 'count'
let notified = 0;

function report() {
  log(`kadrix-animations enabled ${St.Settings.get().enable_animations}`);
}

function init() {}

function enable() {
  const settings = St.Settings.get();
  if ('force_animations' in global) {
    // GNOME 44 and later: the shell's own switch (its --force-animations).
    global.force_animations = true;
    lifted = 'force';
  } else if (!global.backend.is_rendering_hardware_accelerated()) {
    // GNOME 43: the shell took one inhibition at start for software rendering.
    settings.uninhibit_animations();
    lifted = 'count';
  }
  notified = settings.connect('notify::enable-animations', report);
  report();
}

function disable() {
  const settings = St.Settings.get();
  if (notified)
    settings.disconnect(notified);
  notified = 0;
  if (lifted === 'force')
    global.force_animations = false;
  else if (lifted === 'count')
    settings.inhibit_animations();
  lifted = null;
}
