// Animations as on a desktop with a GPU: GNOME Shell inhibits them when it renders in
// software (the headless shell of the tests and the benchmark), and so skips, among
// others, the flash after a screenshot, which the screenshot portal's answer waits for.
// This lifts that inhibition; org.gnome.desktop.interface enable-animations still
// decides. Logs "kadrix-animations enabled true|false" at start and on each change, and
// "kadrix-animations flash" and "kadrix-animations flash-done" when a screenshot's flash
// appears and when it has faded.
const { GLib, St } = imports.gi;
const Main = imports.ui.main;
const Screenshot = imports.ui.screenshot;

let lifted = null;  // how the inhibition was lifted: 'force' or 'count'
let notified = 0;
let added = 0;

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
  // The flash is a Lightbox over the screen, added to the shell's top group.
  const onAdded = (_group, actor) => {
    if (!(actor instanceof Screenshot.Flashspot))
      return;
    log(`kadrix-animations flash ${GLib.get_monotonic_time()}`);
    actor.connect('destroy', () => log(`kadrix-animations flash-done ${GLib.get_monotonic_time()}`));
  };
  try {
    added = Main.uiGroup.connect('child-added', onAdded);
  } catch (e) {
    added = Main.uiGroup.connect('actor-added', onAdded);  // Clutter before 'child-added'
  }
}

function disable() {
  const settings = St.Settings.get();
  if (notified)
    settings.disconnect(notified);
  if (added)
    Main.uiGroup.disconnect(added);
  notified = added = 0;
  if (lifted === 'force')
    global.force_animations = false;
  else if (lifted === 'count')
    settings.inhibit_animations();
  lifted = null;
}
