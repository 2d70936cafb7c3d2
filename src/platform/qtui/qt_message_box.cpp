// kadrix-qtui: the Qt side of the desktop, a module that the desktop loads (dlopen) only
// when a message box is needed, so that starting the program never waits for Qt.

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QString>
#include <QTranslator>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/qtui/error_box.h"
#include "platform/qtui/qtui_module.h"

namespace {

QString ToQString(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// Qt on X11, in physical pixels: the capture window and the mouse are, and so is the
// box. QT_ENABLE_HIGHDPI_SCALING=0 alone would leave QT_SCALE_FACTOR in force.
void PrepareEnvironment() {
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("QT_SCALE_FACTOR");
  unsetenv("QT_SCREEN_SCALE_FACTORS");
  unsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
  unsetenv("QT_USE_PHYSICAL_DPI");
  unsetenv("QT_FONT_DPI");
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
}

int g_argc = 1;
char g_name[] = "kadrix";
char* g_argv[] = {g_name, nullptr};

struct Ui {
  Ui() : app(g_argc, g_argv) {
    QApplication::setQuitOnLastWindowClosed(false);
    translated = translator.load(QStringLiteral("qtbase_ru"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                 QCoreApplication::installTranslator(&translator);
  }
  QApplication app;
  QTranslator translator;
  bool translated = false;
};

std::unique_ptr<Ui> g_ui;

}  // namespace

extern "C" void kadrix_qtui_error_box(const char16_t* caption, size_t captionLength,
                                      const char16_t* text, size_t textLength,
                                      unsigned long owner) {
  if (!g_ui) {
    PrepareEnvironment();
    g_ui = std::make_unique<Ui>();
  }
  const std::u16string captionText(caption, captionLength), bodyText(text, textLength);
  // The box belongs to the capture window, which Qt does not know: a foreign window of
  // its id is the box's transient parent, so that Qt marks the box transient for it
  // before it maps the box (a window manager reads the mark when the window is mapped;
  // without a parent Qt marks a dialog transient for its own leader window). Declared
  // first, so that it outlives the box.
  std::unique_ptr<QWindow> ownerWindow;
  QMessageBox box;
  kadrix::qtui::SetUpErrorBox(box, ToQString(captionText), ToQString(bodyText), g_ui->translated);
  if (owner) {
    ownerWindow.reset(QWindow::fromWinId(static_cast<WId>(owner)));
    box.winId();
    if (QWindow* handle = box.windowHandle()) handle->setTransientParent(ownerWindow.get());
  }
  box.show();
  box.raise();
  box.activateWindow();
  box.exec();
}

extern "C" void kadrix_qtui_shutdown() {
  g_ui.reset();
}
